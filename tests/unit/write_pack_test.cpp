// The data fields of function codes 15 and 16.
#include <gtest/gtest.h>

#include <vector>

#include "access/access.h"
#include "fake_port.h"

namespace {

using fake::Hex;
using fake::ToHex;

// The bytes before also set the size of the buffer, and the whole buffer is compared afterwards,
// so a stray change outside the written bits shows.
struct PackBitsCase {
    const char *name;
    int32_t firstBit;
    std::vector<uint16_t> values;
    const char *before;
    const char *after;
};

TEST(PackBits, CoilsGoLeastSignificantBitFirstAndUnreachedBitsKeepTheirContents) {
    // Five values from bit 5 cross a byte: bits 5 and 6 turn 0D into 6D, bit 7 stays clear, and
    // the last two land in the next byte as 03. Clearing bits 1 and 2 of FF leaves F9.
    const PackBitsCase cases[] = {
        {"nine coils from bit 0", 0, {1, 0, 1, 1, 0, 0, 0, 0, 1}, "00 00", "0D 01"},
        {"behind five read-back coils", 5, {1, 1, 0, 1, 1}, "0D 00", "6D 03"},
        {"any non-zero value is on", 0, {7, 0, 0x8000}, "00", "05"},
        {"zero clears a set bit", 1, {0, 0}, "FF", "F9"},
        {"no values change nothing", 3, {}, "A5", "A5"},
    };
    for (const PackBitsCase &c : cases) {
        std::vector<uint8_t> dest = Hex(c.before);
        EXPECT_EQ(MB_PackBits(c.values.data(), dest.data(), static_cast<int32_t>(c.values.size()), c.firstBit), 1);
        EXPECT_EQ(ToHex(dest), c.after) << c.name;
    }
}

TEST(PackDwords, SecondValueOfEachPairGoesFirst) {
    const uint16_t values[] = {0x1234, 0xABCD, 0x0001, 0x0002};
    std::vector<uint8_t> dest(8);
    EXPECT_EQ(MB_PackDwords(values, dest.data(), 4), 1);
    EXPECT_EQ(ToHex(dest), "AB CD 12 34 00 02 00 01");
}

// The values sit in a buffer of exactly three: reading a fourth would be
// caught by AddressSanitizer.
TEST(PackDwords, OddCountPacksTheMissingHighWordAsZero) {
    const std::vector<uint16_t> values = {0x1234, 0xABCD, 0x5678};
    // The non-zero fill proves that the missing word is written as zero, not skipped. An odd count
    // still needs room for a whole pair: three values fill eight bytes.
    std::vector<uint8_t> dest(8, 0xEE);
    MB_PackDwords(values.data(), dest.data(), 3);
    EXPECT_EQ(ToHex(dest), "AB CD 12 34 00 00 56 78");
}

} // namespace
