// The block entry: what fails before the line, the busy bracket, the cutting
// of a block into requests in both directions, and the writes it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/access.h"
#include "fake_port.h"
#include "pattern_slave.h"
#include "regmap/regmap.h"
#include "transfer_fixture.h"

namespace {

using readtest::Address;
using readtest::kUntouched;
using readtest::ReadWrite;

// Drives the block entry against a fake port and compares the returned result, the port's event
// trace and the requests that went out. A result of 0 does not tell a refusal from a silent line,
// so refusals are checked in the trace as well: empty when the call ends before the busy bracket,
// P0 B1 B0 when it ends inside it. Transfers run against a pattern slave whose values follow from
// their addresses, so a block stored in the wrong place shows. Tests that make several calls clear
// the log between them where they compare whole traces.
constexpr int32_t kRead = 0;
constexpr int32_t kWrite = 1;

class Transfer : public readtest::TransferFixture {
protected:
    Transfer() : TransferFixture(6000) {}
};

TEST_F(Transfer, CallsThatEndBeforeThePortIsTouched) {
    const MbAddr regs = Address('W', '4', 100);
    // Each broken connection is a copy of the working one with a single field changed, so that
    // field alone can be the cause of the failure.
    PlcConn uninitialised = tc.conn;
    uninitialised.Initialised = 0;
    PlcConn portless = tc.conn;
    portless.Port = nullptr;
    struct Case {
        const char *what;
        PlcConn *conn;
        MbAddr addr;
        bool withValues;
        int32_t count;
        int32_t result;
    };
    // Missing values fail even with count 0, so that check comes before the one on the count. With
    // everything else in order, a count of 0 or less succeeds, as there is nothing to move.
    const Case cases[] = {
        {"no connection", nullptr, regs, true, 10, 0},
        {"uninitialised", &uninitialised, regs, true, 10, 0},
        {"no port", &portless, regs, true, 10, 0},
        {"no values", &tc.conn, regs, false, 10, 0},
        {"no values, count 0", &tc.conn, regs, false, 0, 0},
        {"no address", &tc.conn, MBADDR_NONE, true, 10, 0},
        {"count 0", &tc.conn, regs, true, 0, 1},
        {"negative count", &tc.conn, regs, true, -3, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadWrite(c.conn, c.addr, kRead, c.withValues ? values.data() : nullptr, c.count), c.result)
            << c.what;
        EXPECT_EQ(port.Trace(), "") << c.what;
    }
    // Only all eight bytes 0xFF mean no address: a half of them is an address.
    port.Silence();
    // The first half is all 0xFF, but the second still names table '4' and offset 0. The silent
    // line makes the result 0, just as a refusal would; only the single write below shows that the
    // address was accepted.
    EXPECT_EQ(PLC_ReadWrite(&tc.conn, 0xFFFFFFFFu, 0x00000034u, kRead, values.data(), 1, 0), 0);
    EXPECT_EQ(port.Count(fake::Ev::Write), 1);
}

// The direction is judged after busy is set, so this failure must also clear it again, with no
// write in between.
TEST_F(Transfer, UnknownDirectionFailsInsideTheBracket) {
    for (int32_t direction : {2, -1}) {
        port.ClearLog();
        EXPECT_EQ(Run(Address('W', '4', 100), direction, 10), 0);
        EXPECT_EQ(port.Trace(), "P0 B1 B0");
    }
}

// These areas move values in pairs: an odd count fails with nothing sent,
// rather than passing for a transfer that never happened.
TEST_F(Transfer, OddCountOnAreaType88FailsWithoutATransfer) {
    for (int32_t direction : {kRead, kWrite, 2}) {
        port.ClearLog();
        EXPECT_EQ(Run(Address('W', '4', 100, 1, MB_AREA_TYPE_PAIRS), direction, 3), 0) << direction;
        EXPECT_EQ(port.Trace(), "P0 B1 B0");
    }
    EXPECT_EQ(values[0], kUntouched);

    readtest::PatternSlave slave;
    slave.Attach(port);
    port.ClearLog();
    // Four values are two whole pairs and go out as one ordinary read of four registers, so the
    // area type itself is not what fails above.
    EXPECT_EQ(Run(Address('W', '4', 100, 1, MB_AREA_TYPE_PAIRS), kRead, 4), 1);
    EXPECT_EQ(readtest::Requests(port), "03 100+4");
}

// Each case reads `count` values through the pattern slave: the requests,
// and that every stored value came from the right address.
struct SplitCase {
    const char *what;
    uint8_t kind;
    char table;
    uint32_t offset;
    int32_t count;
    uint8_t maxReadLen;
    // One group for each request: the function code in hex, then start and count in decimal. "03
    // 100+125" reads 125 registers from address 100.
    const char *requests;
    uint8_t station = 1;
};

// For aligned bits the limit counts values, and the bits added by aligning come on top. From 13
// with limit 255, the first block starts at 8 and asks for 5 + 255 = 260; the next begins at 268,
// so 264 and 4 + 255 = 259; the last 90 values begin at 523, so 520 and 3 + 90 = 93. For double
// words the limit is rounded down to an even number of values, two to an address: 5 gives 4
// values, or 2 addresses. A limit of 1 still moves one whole address.
const SplitCase kSplitCases[] = {
    {"bits go 2000 at a time", 'X', '0', 0, 5000, 127, "01 0+2000 01 2000+2000 01 4000+1000"},
    {"bits ignore the station limit", 'X', '1', 7, 30, 10, "02 7+30"},
    {"registers by the station limit", 'W', '4', 100, 300, 100, "03 100+100 03 200+100 03 300+100"},
    {"registers by the default limit, within 125", 'W', '4', 100, 300, 127, "03 100+125 03 225+125 03 350+50"},
    {"registers by a lower limit", 'B', '3', 0, 25, 10, "04 0+10 04 10+10 04 20+5"},
    {"registers never above 125", 'D', '4', 0, 300, 255, "03 0+125 03 125+125 03 250+50"},
    {"aligned bits by the station limit, each block aligned", MBKIND_ALIGNED_BIT, '0', 13, 600, 255,
     "01 8+260 01 264+259 01 520+93"},
    {"quantities: 124 values, 62 addresses", MBKIND_DWORD, '4', 100, 300, 127, "03 100+62 03 162+62 03 224+26"},
    {"quantities never above 62", MBKIND_DWORD, '4', 0, 253, 255, "03 0+62 03 62+62 03 124+3"},
    {"quantities by an odd limit: even blocks", MBKIND_DWORD, '4', 0, 10, 5, "03 0+2 03 2+2 03 4+1"},
    {"quantities with a limit of 1: one each", MBKIND_DWORD, '4', 0, 3, 1, "03 0+1 03 1+1"},
    {"station 255 uses the last slot", 'W', '4', 0, 25, 10, "03 0+10 03 10+10 03 20+5", 255},
};

// Gives the value that belongs at index k of the caller's array. Bits and registers advance one
// address a value; a double word fills two values, so k / 2 picks the address and k % 2 the half
// of it.
uint16_t ExpectedValue(const SplitCase &c, int32_t k) {
    switch (c.kind) {
    case 'X':
    case MBKIND_ALIGNED_BIT:
        return readtest::BitAt(c.offset + static_cast<uint32_t>(k));
    case MBKIND_DWORD:
        return readtest::DwordValueAt(c.offset + static_cast<uint32_t>(k / 2), k % 2);
    default:
        return readtest::RegisterAt(c.offset + static_cast<uint32_t>(k));
    }
}

TEST(TransferSplit, BlocksFollowTheKindAndTheStationLimit) {
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(c.what);
        RegMap map{};
        std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
        // The limit of station 255 is kept at index 254; the other stations use their own number.
        // The remaining slots hold the default, so a limit taken from the wrong slot would change
        // the requests.
        map.MaxReadLen[c.station == 255 ? 254 : c.station] = c.maxReadLen;
        fake::FakePort port;
        fake::TestConn tc(port, &map);
        // A double-word address answers with four bytes instead of two, so the slave has to be
        // told which form to send.
        readtest::PatternSlave slave(c.kind == MBKIND_DWORD);
        slave.Attach(port);
        // One element more than the count, left as a marker that must survive the read.
        std::vector<uint16_t> values(static_cast<size_t>(c.count) + 1, kUntouched);

        const MbAddr addr = Address(c.kind, static_cast<uint8_t>(c.table), c.offset, c.station);
        ASSERT_EQ(ReadWrite(&tc.conn, addr, kRead, values.data(), c.count), 1);
        EXPECT_EQ(readtest::Requests(port), c.requests);
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[static_cast<size_t>(k)], ExpectedValue(c, k)) << "value " << k;
        }
        EXPECT_EQ(values.back(), kUntouched);
        EXPECT_EQ(port.Writes().at(0)[0], c.station);
    }
}

TEST_F(Transfer, FailedBlockEndsTheCallAndLeavesItsPartUntouched) {
    readtest::PatternSlave slave;
    // The second request gets no answer. The first block has then stored registers 100 to 224 in
    // values 0 to 124, and these stay in place although the call returns 0.
    slave.AnswerOnly(1);
    slave.Attach(port);
    EXPECT_EQ(Run(Address('W', '4', 100), kRead, 300), 0);
    EXPECT_EQ(readtest::Requests(port), "03 100+125 03 225+125"); // no third request
    EXPECT_EQ(values[0], 100);
    EXPECT_EQ(values[124], 224);
    EXPECT_EQ(values[125], kUntouched);
    EXPECT_EQ(values[299], kUntouched);
    EXPECT_EQ(port.Events().back().kind, fake::Ev::SetBusy);
}

TEST_F(Transfer, ZeroStationLimitFailsInsteadOfLooping) {
    // A block of 0 values would never bring the loop closer to its end. Plain bits are not among
    // the kinds here because their blocks do not depend on this limit.
    std::memset(map.MaxReadLen, 0, sizeof map.MaxReadLen);
    for (uint8_t kind : {uint8_t{'W'}, uint8_t{MBKIND_ALIGNED_BIT}, uint8_t{MBKIND_DWORD}}) {
        for (int32_t direction : {kRead, kWrite}) {
            port.ClearLog();
            const uint8_t table = kind == MBKIND_ALIGNED_BIT ? '0' : '4';
            EXPECT_EQ(Run(Address(kind, table, 0), direction, 4), 0) << int{kind} << " " << direction;
            EXPECT_EQ(port.Trace(), "P0 B1 B0");
        }
    }
}

// Writes are cut by the station's limit too, within what one write request
// may carry: 123 registers, 61 double words, 1968 coils.
TEST_F(Transfer, WritesAreCutLikeReads) {
    readtest::PatternSlave slave;
    slave.Attach(port);
    map.MaxReadLen[1] = 255;
    // A limit of 255 is above what a write may carry, so 300 registers go as 123 + 123 + 54.
    EXPECT_EQ(Run(Address('W', '4', 0), kWrite, 300), 1);
    EXPECT_EQ(readtest::Requests(port), "10 0+123 10 123+123 10 246+54");

    port.ClearLog();
    map.MaxReadLen[1] = 127;
    // 300 values are 150 double words; at most 61 fit in a request, which leaves 61 + 61 + 28.
    EXPECT_EQ(Run(Address(MBKIND_DWORD, '4', 100), kWrite, 300), 1);
    EXPECT_EQ(readtest::Requests(port), "10 100+61 10 161+61 10 222+28");

    port.ClearLog();
    map.MaxReadLen[1] = 100;
    EXPECT_EQ(Run(Address('W', '4', 0), kWrite, 250), 1);
    EXPECT_EQ(readtest::Requests(port), "10 0+100 10 100+100 10 200+50");

    port.ClearLog();
    // The limit is still 100 here, yet coils are cut only at 1968: as with reads, it does not
    // apply to plain bits.
    EXPECT_EQ(Run(Address('X', '0', 0), kWrite, 2100), 1);
    EXPECT_EQ(readtest::Requests(port), "0F 0+1968 0F 1968+132");
}

// Bits inside registers go as one read-back and one write, never cut: up to
// 255 bits, as long as the registers they touch fit the station's block.
TEST_F(Transfer, WritesTheLoopCannotCarryAreRefusedBeforeTheLine) {
    readtest::PatternSlave slave; // its registers read back as 0
    slave.Attach(port);
    // With all values 1 and the registers read back as 0, the word written shows exactly which
    // bits were set.
    values.assign(values.size(), 1);
    struct Case {
        const char *what;
        uint8_t kind;
        uint8_t bit;
        int32_t count;
        uint8_t maxReadLen;
        const char *requests; // "" when refused
    };
    // For function 06 the number after the plus is the value written: bits 3 to 13 give 0x3FF8, or
    // 16376. Registers touched are counted from the start bit: 3 + 157 = 160 bits fill 10
    // registers, while 3 + 158 = 161 need an 11th and exceed the limit of 10. Double words refuse
    // an odd count above 1, but single bits inside them may be odd in number.
    const Case cases[] = {
        {"odd double-word count", MBKIND_DWORD, readtest::kNoBit, 3, 10, ""},
        {"one value of a double word", MBKIND_DWORD, readtest::kNoBit, 1, 10, "06 0+1"},
        {"even double-word count", MBKIND_DWORD, readtest::kNoBit, 4, 10, "10 0+2"},
        {"bits in one register, more than the block's values", 'W', 3, 11, 10, "03 0+1 06 0+16376"}, // bits 3..13
        {"bits in more registers than the block", 'W', 3, 158, 10, ""},                              // 11 registers
        {"bits in as many registers as the block", 'W', 3, 157, 10, "03 0+10 10 0+10"},
        {"255 bits from bit 15: 17 registers", 'W', 15, 255, 127, "03 0+17 10 0+17"},
        {"256 bits", 'W', 0, 256, 127, ""},
        {"odd bit count in a double word", MBKIND_DWORD, 0, 3, 10, "03 0+1 06 0+7"},
    };
    for (const Case &c : cases) {
        port.ClearLog();
        map.MaxReadLen[1] = c.maxReadLen;
        const int32_t result = Run(Address(c.kind, '4', 0, 1, 0, c.bit), kWrite, c.count);
        EXPECT_EQ(result, *c.requests == '\0' ? 0 : 1) << c.what;
        EXPECT_EQ(readtest::Requests(port), c.requests) << c.what;
        // Refused writes open the bracket too, so both outcomes must begin and end the same way.
        EXPECT_EQ(port.Trace().substr(0, 5), "P0 B1") << c.what;
        EXPECT_EQ(port.Events().back().kind, fake::Ev::SetBusy) << c.what;
    }
}

} // namespace
