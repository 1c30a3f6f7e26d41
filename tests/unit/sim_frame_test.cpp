// mbsim's request framing: a request ends at its expected length when its
// CRC holds there, else at the silent interval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port.h"
#include "frame.h"

namespace {

using fake::Hex;
using fake::ToHex;

TEST(SimFrame, ExpectedLengthFollowsTheFunctionCode) {
    struct Case {
        const char *bytes;
        int expected;
    };
    // 0 means that the bytes so far do not settle the length. Codes 03 and 05 have a fixed length
    // of 8, so two bytes are enough, while 0F and 10 must wait for the byte count in the seventh
    // byte. For 2040 coils that gives 7 + 255 + 2 = 264.
    const Case cases[] = {
        {"", 0},
        {"01", 0},
        {"01 03", 8},
        {"01 05 00", 8},
        {"01 10 00 00 00 02", 0},      // byte count not seen yet
        {"01 10 00 00 00 02 04", 13},  // 7 header bytes, 4 data, CRC
        {"01 0F 00 00 07 F8 FF", 264}, // 2040 coils
        {"01 2B 0D 01 00", -1},        // not framed by length (43 of another MEI type)
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> bytes = Hex(c.bytes);
        EXPECT_EQ(mbsim::ExpectedRequestLength(bytes.data(), static_cast<int>(bytes.size())), c.expected) << c.bytes;
    }
}

// A request that is not complete gives n = 0 and so an empty string.
std::string TakeFramed(mbsim::Receiver &rx) {
    uint8_t frame[mbsim::kMaxFrame];
    const int n = mbsim::TakeFramedRequest(rx, frame);
    return ToHex(std::vector<uint8_t>(frame, frame + n));
}

void Feed(mbsim::Receiver &rx, const char *hex) {
    const std::vector<uint8_t> bytes = Hex(hex);
    mbsim::AcceptBytes(rx, bytes.data(), static_cast<int>(bytes.size()));
}

TEST(SimFrame, ARequestInPiecesCompletesAtItsLength) {
    mbsim::Receiver rx;
    Feed(rx, "01 03 00 00");
    EXPECT_EQ(TakeFramed(rx), "");
    // Four bytes finish the first request, and the last two already belong to the next one.
    Feed(rx, "00 0A C5 CD 01 01");
    EXPECT_EQ(TakeFramed(rx), "01 03 00 00 00 0A C5 CD");
    EXPECT_EQ(rx.length, 2) << "the next request's start stays pending";
    Feed(rx, "00 00 00 08 3D CC");
    EXPECT_EQ(TakeFramed(rx), "01 01 00 00 00 08 3D CC");
    EXPECT_EQ(rx.length, 0);
}

TEST(SimFrame, ABadCrcWaitsForTheSilentInterval) {
    mbsim::Receiver rx;
    Feed(rx, "FF 01 03 00 00 00 0A C5 CD"); // a stray byte in front
    // With FF in front, the second byte reads as function code 01, which sets the expected length
    // to 8. The CRC does not hold there, so all nine bytes stay until the silence hands them over.
    EXPECT_EQ(TakeFramed(rx), "");
    uint8_t frame[mbsim::kMaxFrame];
    EXPECT_EQ(mbsim::TakeOnSilence(rx, frame), 9);
    EXPECT_EQ(rx.length, 0);
}

TEST(SimFrame, AnOverflowSpoilsTheFrame) {
    mbsim::Receiver rx;
    const std::vector<uint8_t> noise(mbsim::kMaxFrame + 5, 0x55);
    mbsim::AcceptBytes(rx, noise.data(), static_cast<int>(noise.size()));
    uint8_t frame[mbsim::kMaxFrame];
    EXPECT_EQ(mbsim::TakeFramedRequest(rx, frame), 0);
    // The silence yields no frame for the spoiled bytes, but this call is needed: it resets the
    // receiver for the good request below.
    EXPECT_EQ(mbsim::TakeOnSilence(rx, frame), 0);
    Feed(rx, "01 03 00 00 00 0A C5 CD");
    EXPECT_EQ(TakeFramed(rx), "01 03 00 00 00 0A C5 CD") << "the silence clears the overflow";
}

TEST(SimFrame, SilentIntervalIsThreeAndAHalfCharacters) {
    // The interval is rounded up: 38.5 bits at 9600 baud take 4010.4 microseconds. A nonzero last
    // argument replaces the computed value, as 2000 does in the last line.
    EXPECT_EQ(mbsim::SilentIntervalUs(9600, 11, 0), 4011);  // 38.5 bits
    EXPECT_EQ(mbsim::SilentIntervalUs(19200, 10, 0), 1823); // 35 bits
    EXPECT_EQ(mbsim::SilentIntervalUs(38400, 11, 0), 1750); // fixed above 19200
    EXPECT_EQ(mbsim::SilentIntervalUs(115200, 11, 2000), 2000);
}

TEST(SimFrame, FormatsHex) {
    const uint8_t bytes[] = {0x01, 0xAB, 0x00};
    EXPECT_EQ(mbsim::FormatHex(bytes, 3), "01 AB 00");
    EXPECT_EQ(mbsim::FormatHex(bytes, 0), "");
}

} // namespace
