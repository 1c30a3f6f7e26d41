// Register writes on the wire: function codes 6 and 16 with words and double
// words, and the read-modify-write of bits inside 16-bit registers.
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

constexpr uint8_t kDword = MBKIND_DWORD;

TEST(WriteSingleReg, ValueGoesHighByteFirst) {
    SlaveLine line;
    const uint16_t value = 0x1234;
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100).data(), &value, 1), 1);
    EXPECT_EQ(line.Request(0), "01 06 00 64 12 34 C5 62");
}

TEST(WriteMultiRegs, WordsInOrderAndDoubleWordsHighOrderWordFirst) {
    SlaveLine line;
    const uint16_t words[] = {0x0102, 0xA0B0};
    const uint16_t dword[] = {0x1234, 0xABCD};
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '3', 100).data(), words, 2), 1);
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kDword, '4', 100).data(), dword, 2), 1);
    EXPECT_EQ(line.Request(0), "01 10 00 64 00 02 04 01 02 A0 B0 2D FC");
    // The quantity counts double words, and the echo must repeat it.
    EXPECT_EQ(line.Request(1), "01 10 00 64 00 01 04 AB CD 12 34 48 EB");
}

// The values are packed several a turn: every count up to past two turns,
// each value distinct, must go out in order, high byte first.
TEST(WriteMultiRegs, EveryCountPacksEachValueInOrder) {
    for (int32_t count = 2; count <= 20; ++count) {
        SlaveLine line;
        std::vector<uint16_t> values;
        std::string data;
        for (int32_t i = 0; i < count; ++i) {
            values.push_back(static_cast<uint16_t>(0x0102 * (i + 1) + 0x8000));
            data += ToHex({static_cast<uint8_t>(values.back() >> 8), static_cast<uint8_t>(values.back())}) + " ";
        }
        ASSERT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100).data(), values.data(), count), 1) << count;
        const std::string request = line.Request(0);
        EXPECT_EQ(request.substr(21, data.size()), data) << count; // after the 7 header bytes
    }
}

struct SizeCase {
    const char *name;
    int32_t (*write)(PlcConn *, const uint8_t *, const uint16_t *, int32_t);
    uint8_t kind;
    int32_t count;
    const char *header; // bytes 0..6 sent, or "" when refused
    size_t length;      // request with CRC
};

// Values sit in a buffer of exactly `count`, so a read past them, or a pack
// past the 264-byte frame, would be caught by AddressSanitizer.
TEST(WriteMultiRegs, PiecesAboveTheLargestRequestOrOddDoubleWordsAreRefusedBeforeSending) {
    const SizeCase cases[] = {
        {"123 registers, the largest request", MB_WriteWords, 'W', 123, "01 10 00 64 00 7B F6", 255},
        {"124 registers", MB_WriteWords, 'W', 124, "", 0},
        {"127 registers", MB_WriteWords, 'W', 127, "", 0},
        {"200 registers, past the frame", MB_WriteWords, 'W', 200, "", 0},
        {"61 double words, the largest request", MB_WriteDwords, kDword, 122, "01 10 00 64 00 3D F4", 253},
        {"62 double words", MB_WriteDwords, kDword, 124, "", 0},
        {"100 double words, past the frame", MB_WriteDwords, kDword, 200, "", 0},
        {"odd count of double-word halves", MB_WriteDwords, kDword, 3, "", 0},
        {"one double-word half", MB_WriteDwords, kDword, 1, "", 0},
        {"62 double words through the routing", MB_WriteBlock, kDword, 124, "", 0},
    };
    for (const SizeCase &c : cases) {
        SlaveLine line;
        const std::vector<uint16_t> values(static_cast<size_t>(c.count), 0x5A5A);
        const int32_t result = c.write(line.conn(), Addr(c.kind, '4', 100).data(), values.data(), c.count);
        const std::vector<std::vector<uint8_t>> sent = line.port.Writes();
        if (*c.header == '\0') {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(result, 1) << c.name;
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].size(), c.length) << c.name;
        EXPECT_EQ(ToHex({sent[0].begin(), sent[0].begin() + 7}), c.header) << c.name;
    }
}

TEST(WriteBitsInRegs, BitsAcrossTwoRegistersAreReadChangedAndWrittenBack) {
    SlaveLine line;
    line.port.Reply(Frame(Hex("01 03 04 43 21 00 F0")));
    line.port.Reply(Frame(Hex("01 10 00 64 00 02")));
    const uint16_t values[] = {0, 1, 1}; // bits 14, 15 of the first register, bit 0 of the second
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100, 14).data(), values, 3), 1);
    EXPECT_EQ(line.Request(0), "01 03 00 64 00 02 85 D4");
    EXPECT_EQ(line.Request(1), "01 10 00 64 00 02 04 83 21 00 F1 4C 7E");
}

struct BitSpanCase {
    uint8_t bit;
    int32_t count;
    const char *read;  // request bytes 0..5 of the read-back
    const char *write; // request bytes 0..5 of the write
};

TEST(WriteBitsInRegs, ReadBackSpansTheTouchedRegistersAndOnlyTheAddressedBitsChange) {
    const BitSpanCase cases[] = {
        {0, 1, "01 03 00 64 00 01", "01 06 00 64"},          {0, 16, "01 03 00 64 00 01", "01 06 00 64"},
        {0, 32, "01 03 00 64 00 02", "01 10 00 64 00 02"},   {15, 2, "01 03 00 64 00 02", "01 10 00 64 00 02"},
        {15, 305, "01 03 00 64 00 14", "01 10 00 64 00 14"},
    };
    for (const BitSpanCase &c : cases) {
        SlaveLine line;
        for (uint16_t i = 0; i < 21; ++i) {
            line.slave.regs[100u + i] = static_cast<uint16_t>(0xA5A5 ^ (i * 0x1111));
        }
        const std::vector<uint16_t> before(line.slave.regs.begin() + 100, line.slave.regs.begin() + 121);
        std::vector<uint16_t> values(static_cast<size_t>(c.count));
        for (size_t k = 0; k < values.size(); ++k) {
            values[k] = k % 3 == 0 ? 1 : 0;
        }
        const std::string label = "bit " + std::to_string(c.bit) + " count " + std::to_string(c.count);
        ASSERT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100, c.bit).data(), values.data(), c.count), 1) << label;
        const std::string read = line.Request(0);
        const std::string write = line.Request(1);
        EXPECT_EQ(read.substr(0, 17), c.read) << label;
        EXPECT_EQ(write.substr(0, std::string(c.write).size()), c.write) << label;
        for (int p = 0; p < 21 * 16; ++p) {
            const bool addressed = p >= c.bit && p < c.bit + c.count;
            const int was = before[static_cast<size_t>(p / 16)] >> (p % 16) & 1;
            const int want = addressed ? values[static_cast<size_t>(p - c.bit)] : was;
            ASSERT_EQ(line.slave.regs[static_cast<size_t>(100 + p / 16)] >> (p % 16) & 1, want)
                << label << ", bit position " << p;
        }
    }
}

// 15 + 305 bits fill the 20-register read-back buffer; a count near the
// limit of its type must be refused as well, not wrapped into a small span.
TEST(WriteBitsInRegs, CountsBeyondTheReadBackBufferAreRefusedBeforeTheLine) {
    SlaveLine line;
    const uint16_t value = 1;
    for (int32_t count : {INT32_MAX - 15, INT32_MAX}) {
        EXPECT_EQ(MB_WriteRegs(line.conn(), Addr('W', '4', 100, 15).data(), &value, count), 0) << count;
    }
    EXPECT_EQ(line.FunctionCodes(), "");
}

TEST(WriteBitsInRegs, AnyNonZeroValueSetsTheBit) {
    SlaveLine line;
    line.slave.regs[100] = 0x0010;
    const uint16_t values[] = {2, 0}; // bits 3 and 4
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100, 3).data(), values, 2), 1);
    EXPECT_EQ(line.slave.regs[100], 0x0008);
}

TEST(WriteBitsInRegs, FailedReadBackWritesNothing) {
    SlaveLine line;
    line.slave.Mute(4);
    const uint16_t value = 1;
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '3', 100, 0).data(), &value, 1), 0);
    EXPECT_EQ(line.FunctionCodes(), "04 04 04"); // the read's resends, and no write
}

// The read-back is a plain two-register read; writing it back as a double
// word would swap the registers and declare one quantity for four bytes.
TEST(WriteBitsInRegs, DoubleWordKindWritesTheRegistersBackInTheOrderRead) {
    SlaveLine line;
    line.slave.regs[100] = 0x1111;
    line.slave.regs[101] = 0x2222;
    const uint16_t values[] = {0, 1}; // bit 15 of register 100, bit 0 of 101
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr(kDword, '4', 100, 15).data(), values, 2), 1);
    EXPECT_EQ(line.Request(1), "01 10 00 64 00 02 04 11 11 22 23 F8 34");
}

} // namespace
