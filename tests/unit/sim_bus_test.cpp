// mbsim's bus model: frames told apart by silence, and the silent interval
// that every byte on the bus counts towards. Times in nanoseconds, given by
// the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus.h"
#include "fake_port.h"

namespace {

using mbsim::Bus;
using mbsim::BusFrame;

// 9600 bit/s, 11 bits a character.
constexpr int64_t kChar = 1145833;   // 11e9 / 9600, truncated
constexpr int64_t kEndGap = 1718749; // 1.5 characters
constexpr int64_t kSilent = 4010415; // 3.5 characters
constexpr int64_t kMs = 1000000;

const std::vector<uint8_t> kRead = fake::Hex("01 03 00 64 00 01 C5 D5");

Bus MakeBus(bool strict, int baud = 9600) {
    Bus bus;
    bus.timing = mbsim::MakeBusTiming(baud, strict);
    return bus;
}

bool Hear(Bus &bus, const std::vector<uint8_t> &bytes, int64_t at, BusFrame &ended) {
    return mbsim::BusHear(bus, bytes.data(), static_cast<int>(bytes.size()), at, ended);
}

TEST(BusTiming, CharactersOf11BitsAndFixedGapsAbove19200) {
    const mbsim::BusTiming slow = mbsim::MakeBusTiming(9600, false);
    EXPECT_EQ(slow.charNs, kChar);
    EXPECT_EQ(slow.endGapNs, kEndGap);
    EXPECT_EQ(slow.silentNs, kSilent);
    const mbsim::BusTiming fast = mbsim::MakeBusTiming(115200, true);
    EXPECT_EQ(fast.charNs, 95486);
    EXPECT_EQ(fast.endGapNs, 750000);
    EXPECT_EQ(fast.silentNs, 1750000);
    EXPECT_TRUE(fast.strict);
}

// A request that arrives at once lies on the bus a character time a byte;
// it ends 1.5 characters after its last byte, not before.
TEST(BusFraming, AFrameEndsOneAndAHalfCharactersAfterItsLastByte) {
    Bus bus = MakeBus(true);
    BusFrame frame;
    EXPECT_FALSE(Hear(bus, kRead, 0, frame));
    EXPECT_EQ(mbsim::BusFrameDeadline(bus), 8 * kChar + kEndGap);
    EXPECT_FALSE(mbsim::BusTakeFrame(bus, 8 * kChar + kEndGap - 1, frame));
    ASSERT_TRUE(mbsim::BusTakeFrame(bus, 8 * kChar + kEndGap, frame));
    EXPECT_EQ(fake::ToHex({frame.bytes, frame.bytes + frame.length}), fake::ToHex(kRead));
    EXPECT_EQ(frame.endNs, 8 * kChar);
    EXPECT_FALSE(frame.tooClose) << "the first traffic on the bus";
    EXPECT_EQ(mbsim::BusAnswerAt(bus, frame), 8 * kChar + kSilent);
    EXPECT_EQ(mbsim::BusFrameDeadline(bus), -1);
}

// Bytes within 1.5 characters of the frame's end belong to it: two requests
// written back to back make one frame, which no station can take.
TEST(BusFraming, BytesBeforeTheEndGapJoinTheFrame) {
    Bus bus = MakeBus(true);
    BusFrame frame;
    Hear(bus, kRead, 0, frame);
    EXPECT_FALSE(Hear(bus, kRead, 2 * kMs, frame));
    ASSERT_TRUE(mbsim::BusTakeFrame(bus, 16 * kChar + kEndGap, frame));
    EXPECT_EQ(frame.length, 16);
    EXPECT_EQ(frame.endNs, 16 * kChar);
}

// Each case: a first frame (a request, or a station's answer), then a
// request whose first byte comes `gap` after the end of the first.
struct GapCase {
    const char *what;
    bool answerFirst; // the first traffic is a station's answer
    int64_t gap;
    bool strict;
    bool tooClose;
    bool dropped;
};

const GapCase kGapCases[] = {
    {"after an answer, 3.5 characters of silence", true, kSilent, true, false, false},
    {"after an answer, less", true, kSilent - 1, true, true, true},
    {"right after an answer", true, 50000, true, true, true},
    {"after a request, 3.5 characters of silence", false, kSilent, true, false, false},
    {"after a request, 2 characters: the first frame ended, the second is its tail", false, 2 * kChar, true, true,
     true},
    {"a lenient bus takes it all the same", true, 50000, false, true, false},
};

TEST(BusSilence, ARequestTooCloseToEarlierTrafficIsDroppedOnAStrictBus) {
    for (const GapCase &c : kGapCases) {
        SCOPED_TRACE(c.what);
        Bus bus = MakeBus(c.strict);
        BusFrame first;
        int64_t end = 0;
        if (c.answerFirst) {
            end = 10 * kMs;
            mbsim::BusSent(bus, end);
        } else {
            Hear(bus, kRead, 0, first);
            end = 8 * kChar;
        }
        BusFrame second;
        const bool endedFirst = Hear(bus, kRead, end + c.gap, first);
        EXPECT_EQ(endedFirst, !c.answerFirst) << "the request before ended when the next bytes came";
        ASSERT_TRUE(mbsim::BusTakeFrame(bus, end + c.gap + 8 * kChar + kEndGap, second));
        EXPECT_EQ(second.gapNs, c.gap);
        EXPECT_EQ(second.tooClose, c.tooClose);
        EXPECT_EQ(second.dropped, c.dropped);
        EXPECT_EQ(second.length, 8);
    }
}

// The silence counts from the last byte of any station's answer, the later
// one of two included.
TEST(BusSilence, EveryStationsAnswerCounts) {
    Bus bus = MakeBus(true, 19200);
    mbsim::BusSent(bus, 20 * kMs);
    mbsim::BusSent(bus, 15 * kMs); // an earlier end does not move it back
    BusFrame frame;
    Hear(bus, kRead, 20 * kMs + 2000000, frame);
    ASSERT_TRUE(mbsim::BusTakeFrame(bus, 40 * kMs, frame));
    EXPECT_EQ(frame.gapNs, 2000000);
    EXPECT_TRUE(frame.dropped) << "2000 us is less than 3.5 characters at 19200 bit/s (2005 us)";
    Hear(bus, kRead, 60 * kMs, frame);
    const int64_t end = bus.frame.endNs; // still on the bus
    mbsim::BusSent(bus, end + 3 * kMs);  // a station answers after it
    Hear(bus, kRead, end + 3 * kMs + 2006000, frame);
    ASSERT_TRUE(mbsim::BusTakeFrame(bus, 90 * kMs, frame));
    EXPECT_EQ(frame.gapNs, 2006000);
    EXPECT_FALSE(frame.dropped);
}

TEST(BusFraming, AFrameLongerThanTheReceiverIsHeardAsNothing) {
    Bus bus = MakeBus(false);
    const std::vector<uint8_t> noise(300, 0x55);
    BusFrame frame;
    Hear(bus, noise, 0, frame);
    ASSERT_TRUE(mbsim::BusTakeFrame(bus, 300 * kChar + kEndGap, frame));
    EXPECT_EQ(frame.length, 0);
}

} // namespace
