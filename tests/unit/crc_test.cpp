// The frame check: known frames with the CRC bytes they carry on the wire,
// every table entry against a bit-by-bit reference, and the check itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_port.h"
#include "rtu/rtu.h"

namespace {

using fake::Hex;
using fake::ToHex;

struct CrcCase {
    const char *message;
    const char *crcOnWire; // low-order byte first
};

const CrcCase kCrcCases[] = {
    {"01 03 00 00 00 0A", "C5 CD"},
    {"01 03 00 64 00 0A", "84 12"},
    {"01 01 00 08 00 0F", "FD CC"},
    {"01 03 00 64 00 02", "85 D4"},
    {"01 06 00 64 12 34", "C5 62"},
    {"01 83 02", "C0 F1"},
    {"31 32 33 34 35 36 37 38 39", "37 4B"}, // "123456789": the CRC-16/MODBUS check value 0x4B37
    {"", "FF FF"},
};

// CRC-16/MODBUS the slow way: reflected polynomial 0xA001, seed 0xFFFF.
uint16_t ReferenceCrc(const uint8_t *data, int len) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

TEST(Crc, KnownFramesCarryTheirPublishedCrcBytes) {
    for (const CrcCase &c : kCrcCases) {
        SCOPED_TRACE(c.message);
        std::vector<uint8_t> frame = Hex(c.message);
        const int32_t len = static_cast<int32_t>(frame.size());
        frame.resize(frame.size() + 2, 0xEE);
        MB_AppendCrc(frame.data(), len);
        EXPECT_EQ(ToHex({frame.end() - 2, frame.end()}), c.crcOnWire);
        EXPECT_EQ(MB_CheckCrc(frame.data(), len), 1);
        const std::vector<uint8_t> crc = Hex(c.crcOnWire);
        EXPECT_EQ(MB_Crc16(frame.data(), len), crc[0] | (crc[1] << 8));
    }
}

// A one-byte message d looks up index 0xFF ^ d in both tables, so the 256
// one-byte messages reach every entry of each table exactly once.
TEST(Crc, EveryTableEntryMatchesTheBitwiseCrc) {
    for (int d = 0; d < 256; ++d) {
        const uint8_t byte = static_cast<uint8_t>(d);
        EXPECT_EQ(MB_Crc16(&byte, 1), ReferenceCrc(&byte, 1)) << "byte " << d;
    }
    uint8_t data[300];
    for (int i = 0; i < 300; ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    EXPECT_EQ(MB_Crc16(data, 300), ReferenceCrc(data, 300));
}

// The CRC takes several bytes a step and the rest in smaller steps: every
// length up to a few steps, from every start within a step, against the
// bit-by-bit reference, and the check of each with its CRC appended and
// with each bit of that CRC flipped.
TEST(Crc, EveryLengthAndStartMatchesTheBitwiseCrc) {
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) {
        data[i] = static_cast<uint8_t>(i * 73 + 5);
    }
    for (int start = 0; start < 8; ++start) {
        for (int len = 0; start + len + 2 <= 64; ++len) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", length " << len);
            uint8_t frame[64];
            std::memcpy(frame, data + start, static_cast<size_t>(len));
            const uint16_t expected = ReferenceCrc(frame, len);
            EXPECT_EQ(MB_Crc16(frame, len), expected);
            if (len >= kCrcHeadLen) { // the same pass, and the CRC of the first bytes on its way
                uint16_t head = 0;
                EXPECT_EQ(MB_Crc16WithHead(frame, len, &head), expected);
                EXPECT_EQ(head, ReferenceCrc(frame, kCrcHeadLen));
            }
            MB_AppendCrc(frame, len);
            EXPECT_EQ(frame[len] | (frame[len + 1] << 8), expected);
            EXPECT_EQ(MB_CheckCrc(frame, len), 1);
            for (int bit = 0; bit < 16; ++bit) {
                frame[len + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                EXPECT_EQ(MB_CheckCrc(frame, len), 0) << "CRC bit " << bit;
                frame[len + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
    }
}

TEST(Crc, CheckRejectsSwappedCrcBytesAndAChangedDataBit) {
    const std::vector<uint8_t> good = Hex("01 03 02 12 34 B5 33");
    const int32_t len = static_cast<int32_t>(good.size()) - 2;
    EXPECT_EQ(MB_CheckCrc(good.data(), len), 1);

    std::vector<uint8_t> swapped = Hex("01 03 02 12 34 33 B5");
    EXPECT_EQ(MB_CheckCrc(swapped.data(), len), 0);

    for (int32_t i = 0; i < len; ++i) {
        std::vector<uint8_t> flipped = good;
        flipped[static_cast<size_t>(i)] ^= 0x10;
        EXPECT_EQ(MB_CheckCrc(flipped.data(), len), 0) << "byte " << i;
    }
}

} // namespace
