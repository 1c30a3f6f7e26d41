// Coil writes on the wire: function codes 5 and 15, and the kind-1 write
// widened down to a multiple of 8.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "access/access.h"
#include "test_slave.h"

namespace {

using fake::Frame;
using fake::Hex;
using fake::ToHex;
using writetest::Addr;
using writetest::SlaveLine;

constexpr uint8_t kAligned = MBKIND_ALIGNED_BIT;

// Coil k on when k is a multiple of 3: data bytes 49 92 24, repeating.
std::vector<uint16_t> EveryThirdCoilOn(size_t n) {
    std::vector<uint16_t> values(n);
    for (size_t k = 0; k < n; k += 3) {
        values[k] = 1;
    }
    return values;
}

struct SingleCoilCase {
    uint16_t value;
    const char *request;
};

TEST(WriteSingleCoil, OffsetGoesAsItsLow16BitsAndAnyNonZeroValueIsOn) {
    const SingleCoilCase cases[] = {
        {1, "01 05 23 45 FF 00 96 6B"},
        {7, "01 05 23 45 FF 00 96 6B"},
        {0, "01 05 23 45 00 00 D7 9B"},
    };
    for (const SingleCoilCase &c : cases) {
        SlaveLine line;
        line.slave.coils[0x2345] = c.value == 0 ? 1 : 0;
        EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('X', '0', 0x012345).data(), &c.value, 1), 1);
        EXPECT_EQ(line.Request(0), c.request) << "value " << c.value;
        EXPECT_EQ(line.slave.coils[0x2345], c.value == 0 ? 0 : 1);
    }
}

TEST(WriteCoils, TableFSendsFunctionCode15EvenForOneCoil) {
    SlaveLine line;
    const uint16_t on = 1;
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('X', 'F', 0x20).data(), &on, 1), 1);
    EXPECT_EQ(line.Request(0), "01 0F 00 20 00 01 01 01 6E 90");
}

struct CoilBlockCase {
    size_t count;
    const char *header;
    size_t dataBytes;
    const char *lastBytes; // last data byte, then the CRC
};

TEST(WriteCoils, ByteCountCoversEveryCoilUpToTheLargestRequest) {
    const CoilBlockCase cases[] = {
        {300, "01 0F 00 00 01 2C 26", 38, "02 C7 BC"},
        {1968, "01 0F 00 00 07 B0 F6", 246, "24 D3 50"},
    };
    for (const CoilBlockCase &c : cases) {
        SlaveLine line;
        const std::vector<uint16_t> values = EveryThirdCoilOn(c.count);
        EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('X', '0', 0).data(), values.data(), static_cast<int32_t>(c.count)),
                  1);
        const std::vector<uint8_t> sent = line.port.Writes().at(0);
        ASSERT_EQ(sent.size(), 7 + c.dataBytes + 2) << c.count << " coils";
        EXPECT_EQ(ToHex({sent.begin(), sent.begin() + 7}), c.header);
        EXPECT_EQ(ToHex({sent.begin() + 7, sent.begin() + 10}), "49 92 24");
        EXPECT_EQ(ToHex({sent.end() - 3, sent.end()}), c.lastBytes);
    }
}

// One request carries at most 1968 coils, which conforming slaves hold to;
// 4000 would also overrun the 264-byte frame while packing.
TEST(WriteCoils, MoreThan1968CoilsAreRefusedBeforeSending) {
    for (int32_t count : {1969, 2040, 4000}) {
        SlaveLine line;
        const std::vector<uint16_t> values(static_cast<size_t>(count), 1);
        EXPECT_EQ(MB_WriteCoils(line.conn(), Addr('X', '0', 0).data(), values.data(), count), 0) << count;
        EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('X', 'F', 0).data(), values.data(), count), 0) << count;
        EXPECT_EQ(line.FunctionCodes(), "") << count;
    }
}

TEST(WriteAlignedBits, UnalignedStartReadsTheCoilsInFrontAndWritesFromTheMultipleOf8) {
    SlaveLine line;
    // Read-back of coils 8..12 as 1 0 1 1 0; bits 5..7 of the byte lie past
    // the coils asked for and must not leak into the write.
    line.port.Reply(Frame(Hex("01 01 01 ED")));
    line.port.Reply(Frame(Hex("01 0F 00 08 00 0A")));
    const uint16_t values[] = {1, 1, 0, 1, 1};
    const auto addr = Addr(kAligned, '0', 13);
    const auto before = addr;
    EXPECT_EQ(MB_WriteBlock(line.conn(), addr.data(), values, 5), 1);
    EXPECT_EQ(line.Request(0), "01 01 00 08 00 05 7D CB");
    EXPECT_EQ(line.Request(1), "01 0F 00 08 00 0A 02 6D 03 88 E1");
    EXPECT_EQ(line.port.Writes().size(), 2u);
    EXPECT_EQ(addr, before);
}

TEST(WriteAlignedBits, AlignedStartOrOneCoilNeedsNoReadBack) {
    SlaveLine line;
    const uint16_t values[] = {1, 1, 0, 1, 1};
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 16).data(), values, 5), 1);
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 13).data(), values, 1), 1);
    EXPECT_EQ(line.Request(0), "01 0F 00 10 00 05 01 1B EE 9E");
    EXPECT_EQ(line.Request(1), "01 05 00 0D FF 00 1D F9");
    EXPECT_EQ(line.port.Writes().size(), 2u);
}

TEST(WriteAlignedBits, FailedReadBackWritesNothing) {
    SlaveLine line;
    line.slave.Mute(1);
    const uint16_t values[] = {1, 1, 0, 1, 1};
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 13).data(), values, 5), 0);
    EXPECT_EQ(line.FunctionCodes(), "01 01 01"); // the read's resends, and no 0F
}

// Widening by the lead coils must still fit 2040 coils: 13 + 2035 reaches
// the full frame from 8; one coil more is refused before the read-back.
TEST(WriteAlignedBits, WidenedQuantityIsBoundedBy1968) {
    SlaveLine line;
    const uint8_t lead[] = {1, 0, 1, 1, 0};
    for (int i = 0; i < 5; ++i) {
        line.slave.coils[static_cast<size_t>(8 + i)] = lead[i];
    }
    const std::vector<uint16_t> values(1964, 1);
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 13).data(), values.data(), 1964), 0);
    // Adding the lead coils to a count near the limit of its type must not
    // wrap it into a quantity that passes the bound.
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 13).data(), values.data(), INT32_MAX), 0);
    EXPECT_EQ(line.FunctionCodes(), "");

    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kAligned, '0', 13).data(), values.data(), 1963), 1);
    const std::vector<uint8_t> sent = line.port.Writes().at(1);
    ASSERT_EQ(sent.size(), 255u);
    EXPECT_EQ(ToHex({sent.begin(), sent.begin() + 8}), "01 0F 00 08 07 B0 F6 ED");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(line.slave.coils[static_cast<size_t>(8 + i)], lead[i]) << "coil " << 8 + i;
    }
    EXPECT_EQ(line.slave.coils[13 + 1962], 1);
    EXPECT_EQ(line.slave.coils[13 + 1963], 0);
}

} // namespace
