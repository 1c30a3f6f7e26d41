// When the next frame may begin on the line: the silent interval after the
// last byte heard or sent, the turnaround delay after a broadcast. Pure
// arithmetic on a clock the test gives.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_port.h"
#include "port/serial_port.h"

namespace {

using host::LineQuiet;
using host::LineQuietHeard;
using host::LineQuietSent;
using host::LineQuietWaitUs;
using host::MakeLineQuiet;

TEST(SilentInterval, IsThreeAndAHalfCharactersUpTo19200AndFixedAbove) {
    struct Case {
        int32_t baud;
        int64_t us;
    };
    // Three and a half characters of 11 bits are 38.5 bits, and the time is rounded up: 38500000 /
    // 9600 = 4010.4 gives 4011. From 19201 on the fixed 1750 applies, and a rate of zero or less
    // takes it too instead of being divided by.
    const Case cases[] = {
        {300, 128334}, {1200, 32084}, {9600, 4011}, {19200, 2006}, {19201, 1750}, {115200, 1750}, {0, 1750}, {-5, 1750},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host::SilentIntervalUs(c.baud), c.us) << c.baud << " bit/s";
    }
}

// LineQuietSent gets no broadcast flag, only the bytes, so these two frames must differ in their
// address: 01 is one station, 00 is a broadcast.
const std::vector<uint8_t> kRequest = fake::Hex("01 03 00 64 00 01 C5 D5");
const std::vector<uint8_t> kBroadcast = fake::Hex("00 06 00 64 00 01 08 04");

// Each step: something happens at `at` (or nothing), then the wait asked at
// `ask` must be `wait`.
struct Step {
    // With kNothing the `at` value is unused; the step only asks again at a later time.
    enum { kNothing, kHeard, kSent, kSentBroadcast } what;
    int64_t at;
    int64_t ask;
    int64_t wait;
};

struct QuietCase {
    const char *name;
    int32_t baud;
    int32_t turnaroundMs;
    bool silentInterval;
    // The steps of a case share one LineQuiet, so each wait depends on all the steps before it.
    std::vector<Step> steps;
};

// The wait runs to the later of two ends, the silence and the turnaround. At 19200 a broadcast
// sent at 0 holds the line until 100000; a byte heard at 50000 needs silence only until 52006, so
// asking at 60000 gives 40000. A byte heard at 99000 needs it until 101006, so asking at 100000
// gives 1006.
const QuietCase kCases[] = {
    {"a free line waits for nothing", 9600, 100, true, {{Step::kNothing, 0, 0, 0}}},
    {"only what has not elapsed since the last byte heard",
     9600,
     100,
     true,
     {{Step::kHeard, 1000, 1000, 4011},
      {Step::kNothing, 0, 3000, 2011},
      {Step::kNothing, 0, 5011, 0},
      {Step::kNothing, 0, 90000, 0}}},
    {"a later byte starts the silence again",
     9600,
     100,
     true,
     {{Step::kHeard, 1000, 3000, 2011}, {Step::kHeard, 4000, 4000, 4011}, {Step::kNothing, 0, 8011, 0}}},
    {"the last byte sent counts like one heard",
     115200,
     100,
     true,
     {{Step::kSent, 500, 500, 1750}, {Step::kNothing, 0, 2250, 0}}},
    {"a broadcast holds the line for the turnaround delay",
     19200,
     100,
     true,
     {{Step::kSentBroadcast, 0, 0, 100000},
      {Step::kHeard, 50000, 60000, 40000}, // a byte heard meanwhile does not shorten it
      {Step::kNothing, 0, 100000, 0}}},
    {"a byte heard at the end of the turnaround delay still gets its silence",
     19200,
     100,
     true,
     {{Step::kSentBroadcast, 0, 0, 100000}, {Step::kHeard, 99000, 100000, 1006}}},
    {"no turnaround delay: a broadcast waits the silent interval", 9600, 0, true, {{Step::kSentBroadcast, 0, 0, 4011}}},
    {"without the silent interval requests go at once",
     9600,
     100,
     false,
     {{Step::kHeard, 1000, 1000, 0}, {Step::kSent, 2000, 2000, 0}}},
    {"without the silent interval a broadcast still waits its turnaround",
     9600,
     30,
     false,
     {{Step::kSentBroadcast, 0, 10000, 20000}}},
};

class LineQuietSteps : public ::testing::TestWithParam<QuietCase> {};

TEST_P(LineQuietSteps, WaitsWhatIsLeft) {
    const QuietCase &c = GetParam();
    LineQuiet quiet = MakeLineQuiet(c.baud, c.turnaroundMs, c.silentInterval);
    for (const Step &step : c.steps) {
        switch (step.what) {
        case Step::kHeard:
            LineQuietHeard(&quiet, step.at);
            break;
        case Step::kSent:
            LineQuietSent(&quiet, kRequest.data(), static_cast<int32_t>(kRequest.size()), step.at);
            break;
        case Step::kSentBroadcast:
            LineQuietSent(&quiet, kBroadcast.data(), static_cast<int32_t>(kBroadcast.size()), step.at);
            break;
        case Step::kNothing:
            break;
        }
        // Asked after every step, also those where nothing happened, and never negative: once the
        // time has passed the wait is 0.
        EXPECT_EQ(LineQuietWaitUs(quiet, step.ask), step.wait) << "asked at " << step.ask;
    }
}

INSTANTIATE_TEST_SUITE_P(Line, LineQuietSteps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuietCase> &param) {
                             std::string name;
                             for (const char *p = param.param.name; *p; ++p) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // blanks, colons and commas are replaced. Two case names
                                 // differing only in such characters would collide. The cast is
                                 // needed because isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

} // namespace
