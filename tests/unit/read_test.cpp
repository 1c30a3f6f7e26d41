// The readers: requests on the wire byte for byte, the function code of each
// table code, refused tables, the unpacking of each kind, and no heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "access/access.h"
#include "alloc_counter.h"
#include "fake_port.h"
#include "pattern_slave.h"
#include "regmap/regmap.h"
#include "transfer_fixture.h"

namespace {

using fake::Hex;
using fake::ToHex;
using readtest::Address;
using readtest::kUntouched;

class Reader : public readtest::TransferFixture {
protected:
    Reader() : TransferFixture(2200) {}

    int32_t Read(MbAddr addr, int32_t count) { return Run(addr, 0, count); }
    std::string Sent(size_t i) const { return ToHex(port.Writes().at(i)); }
    std::vector<uint16_t> Stored(size_t n) const { return {values.begin(), values.begin() + static_cast<long>(n)}; }
};

TEST_F(Reader, HoldingRegistersGoOutAndComeBackHighByteFirst) {
    port.Reply(Hex("01 03 14 12 34 AB CD 00 00 FF FF 80 01 7F FE 00 64 10 00 00 0A 55 AA 5D 0E"));
    ASSERT_EQ(Read(Address('W', '4', 100), 10), 1);
    EXPECT_EQ(Sent(0), "01 03 00 64 00 0A 84 12");
    EXPECT_EQ(port.Trace(), "P0 B1 W R1+ R24 B0");
    EXPECT_EQ(Stored(11), (std::vector<uint16_t>{0x1234, 0xABCD, 0x0000, 0xFFFF, 0x8001, 0x7FFE, 0x0064, 0x1000, 0x000A,
                                                 0x55AA, kUntouched}));
}

TEST_F(Reader, AlignedBitsWidenTheRequestDownToAMultipleOfEight) {
    port.Reply(Hex("01 01 02 A0 55 01 C3")); // bits 5..7 of A0, then bits 0..6 of 55
    ASSERT_EQ(Read(Address(MBKIND_ALIGNED_BIT, '0', 13), 10), 1);
    EXPECT_EQ(Sent(0), "01 01 00 08 00 0F FD CC");
    EXPECT_EQ(Stored(11), (std::vector<uint16_t>{1, 0, 1, 1, 0, 1, 0, 1, 0, 1, kUntouched}));
}

TEST_F(Reader, SingleAlignedBitIsAskedForWhereItIs) {
    port.Reply(Hex("01 01 01 01 90 48")); // bit 0 set, bit 5 (the unaligned position) clear
    ASSERT_EQ(Read(Address(MBKIND_ALIGNED_BIT, '0', 13), 1), 1);
    EXPECT_EQ(Sent(0), "01 01 00 0D 00 01 6C 09");
    EXPECT_EQ(Stored(2), (std::vector<uint16_t>{1, kUntouched}));
}

TEST_F(Reader, DoubleWordsCountQuantitiesAndStoreTheLowWordFirst) {
    port.Reply(Hex("01 03 08 11 22 33 44 55 66 77 88 74 9C"));
    ASSERT_EQ(Read(Address(MBKIND_DWORD, '4', 100), 4), 1);
    EXPECT_EQ(Sent(0), "01 03 00 64 00 02 85 D4");
    EXPECT_EQ(port.Trace(), "P0 B1 W R1+ R12 B0");
    EXPECT_EQ(Stored(5), (std::vector<uint16_t>{0x3344, 0x1122, 0x7788, 0x5566, kUntouched}));
}

// Three values still ask for two quantities, but only three are stored: the
// fourth would land past the caller's count.
TEST_F(Reader, OddDoubleWordCountStoresNoMoreThanTheCount) {
    port.Reply(Hex("01 03 08 11 22 33 44 55 66 77 88 74 9C"));
    ASSERT_EQ(Read(Address(MBKIND_DWORD, '4', 100), 3), 1);
    EXPECT_EQ(Sent(0), "01 03 00 64 00 02 85 D4");
    EXPECT_EQ(Stored(4), (std::vector<uint16_t>{0x3344, 0x1122, 0x7788, kUntouched}));
}

TEST_F(Reader, OnlyTheLow16BitsOfTheOffsetGoOnTheWire) {
    port.Silence();
    port.Silence();
    EXPECT_EQ(Read(Address('X', '1', 0x012345), 3), 0);
    EXPECT_EQ(Read(Address('W', '4', 70000), 1), 0);
    EXPECT_EQ(Sent(0), "01 02 23 45 00 03 22 5A");
    EXPECT_EQ(readtest::Requests(port), "02 9029+3 03 4464+1");
}

TEST_F(Reader, FunctionCodeFollowsTheTableCode) {
    struct Case {
        uint8_t kind;
        char table;
        const char *function;
    };
    const Case cases[] = {
        {'X', '0', "01"},
        {'X', '1', "02"},
        {'X', '5', "01"},
        {'X', 'F', "01"},
        {MBKIND_ALIGNED_BIT, '1', "02"},
        {MBKIND_ALIGNED_BIT, 'F', "01"},
        {'W', '3', "04"},
        {'W', '4', "03"},
        {'W', '6', "03"},
        {'W', 'G', "03"},
        {'W', 'X', "03"},
        {'B', '3', "04"},
        {'D', '6', "03"},
        {MBKIND_DWORD, '3', "04"},
        {MBKIND_DWORD, 'X', "03"},
    };
    for (const Case &c : cases) {
        port.Silence();
        EXPECT_EQ(Read(Address(c.kind, static_cast<uint8_t>(c.table), 0), 2), 0);
        EXPECT_EQ(ToHex({port.Writes().back()[1]}), c.function) << "kind " << int{c.kind} << " table " << c.table;
    }
}

TEST_F(Reader, TableOfTheOtherKindIsRefusedBeforeTheLine) {
    struct Case {
        uint8_t kind;
        char table;
    };
    const Case cases[] = {
        {'W', '0'}, {'B', '1'}, {'D', 'F'}, {MBKIND_DWORD, '5'}, {'X', '4'}, {'X', '3'}, {MBKIND_ALIGNED_BIT, 'G'},
        {'W', '2'}, {'X', 'Z'}, {'W', 0}};
    for (const Case &c : cases) {
        port.ClearLog();
        EXPECT_EQ(Read(Address(c.kind, static_cast<uint8_t>(c.table), 0), 4), 0);
        EXPECT_EQ(port.Trace(), "P0 B1 B0") << "kind " << int{c.kind} << " table " << int{c.table};
    }
    EXPECT_EQ(values[0], kUntouched);
}

// Called directly, a reader refuses a count whose answer would not fit its
// frame instead of overrunning it.
TEST_F(Reader, ReadersRefuseCountsTheirFrameCannotHold) {
    const uint8_t bits[8] = {1, 'X', 0, 0xFF, '0', 0, 0, 0};
    const uint8_t aligned[8] = {1, MBKIND_ALIGNED_BIT, 0, 0xFF, '0', 5, 0, 0};
    const uint8_t regs[8] = {1, 'W', 0, 0xFF, '4', 0, 0, 0};
    const uint8_t dwords[8] = {1, MBKIND_DWORD, 0, 0xFF, '4', 0, 0, 0};
    std::vector<uint16_t> big(3000, kUntouched);
    EXPECT_EQ(MB_ReadBits(&tc.conn, bits, big.data(), 2041), 0);
    EXPECT_EQ(MB_ReadAlignedBits(&tc.conn, aligned, big.data(), 2036), 0); // 2036 + 5 bits
    EXPECT_EQ(MB_ReadRegs(&tc.conn, regs, big.data(), 128), 0);
    EXPECT_EQ(MB_ReadDwords(&tc.conn, dwords, big.data(), 127), 0);
    EXPECT_EQ(MB_ReadRegs(&tc.conn, regs, big.data(), 0), 0);
    // The alignment shift must not overflow the count when adding to it.
    EXPECT_EQ(MB_ReadAlignedBits(&tc.conn, aligned, big.data(), INT32_MAX), 0);
    EXPECT_EQ(port.Trace(), "");
}

// The readers and writers look table codes up by direct index: for every
// byte value it must give the row the header's search finds, or none.
TEST(TableFacts, TheIndexFindsWhatTheSearchFinds) {
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(MB_TableFactsOf(static_cast<uint8_t>(code)), MbTableFactsOf(static_cast<uint8_t>(code))) << code;
    }
}

TEST(Unpack, BitsWordsAndDoubleWords) {
    const uint8_t data[] = {0x81, 0x7E, 0x12, 0x34, 0x56, 0x78};
    uint16_t v[20];
    std::fill(std::begin(v), std::end(v), kUntouched);
    MB_UnpackBits(data, v, 10, 6);
    EXPECT_EQ(std::vector<uint16_t>(v, v + 11), (std::vector<uint16_t>{0, 1, 0, 1, 1, 1, 1, 1, 1, 0, kUntouched}));
    // Every start bit and count over the six bytes, against the bit taken
    // one by one; nothing past the count is written.
    for (int32_t first = 0; first < 8; ++first) {
        for (int32_t n = 1; first + n <= 48 && n < 20; ++n) {
            std::fill(std::begin(v), std::end(v), kUntouched);
            MB_UnpackBits(data, v, n, first);
            for (int32_t k = 0; k < n; ++k) {
                const int32_t bit = first + k;
                ASSERT_EQ(v[k], (data[bit / 8] >> (bit % 8)) & 1) << first << " " << n << " " << k;
            }
            ASSERT_EQ(v[n], kUntouched) << first << " " << n;
        }
    }
    MB_UnpackWords(v, data, 3);
    EXPECT_EQ(std::vector<uint16_t>(v, v + 3), (std::vector<uint16_t>{0x817E, 0x1234, 0x5678}));
    std::fill(std::begin(v), std::end(v), kUntouched);
    MB_UnpackDwords(v, data, 1); // the low-order word of the first quantity only
    EXPECT_EQ(std::vector<uint16_t>(v, v + 2), (std::vector<uint16_t>{0x1234, kUntouched}));
}

// Reads of every kind, split in blocks and with one resend, allocate nothing
// (the fake port and the slaves allocate nothing once set up).
TEST_F(Reader, ReadsAllocateNothing) {
    struct Case {
        uint8_t kind;
        char table;
        int32_t count;
    };
    const Case cases[] = {{'W', '4', 300}, {'X', '0', 2100}, {MBKIND_ALIGNED_BIT, '0', 200}, {MBKIND_DWORD, '4', 7}};
    readtest::PatternSlave registers;
    readtest::PatternSlave quantities(true);
    port.Reply(Hex("01 03 02 12")); // one short answer first, to take the resend path
    tc.conn.RetryLimit = 3;
    int32_t results[std::size(cases)] = {};
    const alloc::Snapshot before;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        (c.kind == MBKIND_DWORD ? quantities : registers).Attach(port);
        results[i] = Read(Address(c.kind, static_cast<uint8_t>(c.table), 13), c.count);
    }
    const alloc::Snapshot after;
    EXPECT_EQ(after.Since(before), 0u) << (alloc::MallocCounted() ? "" : "(operator new only)");
    EXPECT_EQ(std::vector<int32_t>(std::begin(results), std::end(results)), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(port.Count(fake::Ev::Sleep), 1);
    EXPECT_EQ(port.Count(fake::Ev::Write), 3 + 1 + 2 + 2 + 1); // blocks, and the resend
}

} // namespace
