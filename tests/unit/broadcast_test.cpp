// Station 0, the broadcast address: writes go out once and wait for no
// answer, reads and the writes that must read first send nothing.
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

using fake::ToHex;
using readtest::Address;
using readtest::kNoBit;

constexpr uint8_t kBroadcast = 0;

class Broadcast : public readtest::TransferFixture {
protected:
    Broadcast() : TransferFixture(400) {
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<uint16_t>(i + 1);
        }
    }
};

TEST_F(Broadcast, WritesGoOutOnceEachAndWaitForNoAnswer) {
    struct Case {
        const char *what;
        uint8_t kind;
        char table;
        uint32_t offset;
        int32_t count;
        const char *trace;
        const char *first; // the first request on the wire
    };
    const Case cases[] = {
        {"one register", 'W', '4', 100, 1, "P0 B1 W B0", "00 06 00 64 00 01 08 04"},
        {"one coil", 'X', '0', 0x20, 1, "P0 B1 W B0", "00 05 00 20 FF 00 8C 21"},
        {"registers in three pieces", 'W', '4', 0, 300, "P0 B1 W W W B0", nullptr},
        {"coils", 'X', '0', 0, 10, "P0 B1 W B0", "00 0F 00 00 00 0A 02 FF 03 E9 59"},
        {"double words", MBKIND_DWORD, '4', 0, 4, "P0 B1 W B0", nullptr},
        {"kind-1 coils from a multiple of 8", MBKIND_ALIGNED_BIT, '0', 16, 5, "P0 B1 W B0", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        port.ClearLog();
        // Every answer a slave could give stays unread: nothing is scripted.
        EXPECT_EQ(Run(Address(c.kind, static_cast<uint8_t>(c.table), c.offset, kBroadcast), 1, c.count), 1);
        EXPECT_EQ(port.Trace(), c.trace);
        for (const auto &sent : port.Writes()) {
            EXPECT_EQ(sent.at(0), kBroadcast);
        }
        if (c.first != nullptr) {
            EXPECT_EQ(ToHex(port.Writes().at(0)), c.first);
        }
    }
}

TEST_F(Broadcast, AWriteThatDoesNotLeaveWholeFailsWithoutAResend) {
    port.ShortWrite(3);
    EXPECT_EQ(Run(Address('W', '4', 100, kBroadcast), 1, 1), 0);
    EXPECT_EQ(port.Trace(), "P0 B1 W B0");
}

// No station answers a broadcast, so there is nothing to read: not a read,
// and not the read-back that bits inside registers and kind-1 coils off a
// multiple of 8 need before their write.
TEST_F(Broadcast, ReadsAndWritesThatReadFirstSendNothing) {
    struct Case {
        const char *what;
        uint8_t kind;
        char table;
        uint32_t offset;
        int32_t direction;
        int32_t count;
        uint8_t bit = kNoBit;
    };
    const Case cases[] = {
        {"registers", 'W', '4', 100, 0, 10},
        {"input registers", 'W', '3', 100, 0, 1},
        {"coils", 'X', '0', 0, 0, 16},
        {"discrete inputs", 'X', '1', 0, 0, 16},
        {"kind-1 coils", MBKIND_ALIGNED_BIT, '0', 13, 0, 4},
        {"double words", MBKIND_DWORD, '4', 0, 0, 4},
        {"bits inside a register", 'W', '4', 100, 1, 3, 2},
        {"kind-1 coils off a multiple of 8", MBKIND_ALIGNED_BIT, '0', 13, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        port.ClearLog();
        const std::vector<uint16_t> before = values;
        const MbAddr addr = Address(c.kind, static_cast<uint8_t>(c.table), c.offset, kBroadcast, 0, c.bit);
        EXPECT_EQ(Run(addr, c.direction, c.count), 0);
        EXPECT_EQ(port.Trace(), "P0 B1 B0");
        EXPECT_EQ(values, before);
    }
}

} // namespace
