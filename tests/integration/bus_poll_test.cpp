// The driver behind the host's serial port on a strict simulated bus
// (mbsim --pace --strict, stations 1 and 2): a master polling both stations
// in turn loses no request, because the port keeps the silent interval; with
// the interval switched off (the port's test-only setting) requests that
// follow an answer too closely are dropped by every station, so this test
// can fail. Slow: 10 000 polls at 19200 bit/s take about two minutes (2000
// at 921600 bit/s about eight seconds); the
// count comes from MBRTU_BUS_POLLS when it is set (scripts/bus-soak.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

struct PollCase {
    const char *name;
    int baud;
    int polls;
    bool silentInterval;
};

int PollsOf(const PollCase &c) {
    const char *forced = std::getenv("MBRTU_BUS_POLLS");
    return forced != nullptr && c.silentInterval ? std::atoi(forced) : c.polls;
}

class BusPoll : public ::testing::TestWithParam<PollCase> {};

struct Tally {
    int failed = 0;
    int wrong = 0;
};

TEST_P(BusPoll, StationsPolledInTurnLoseNoRequestWithTheSilentInterval) {
    const PollCase &c = GetParam();
    peers::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(
        MBSIM_PATH, {"--pace", "--strict", "--station", "1,2", "--baud", std::to_string(c.baud), "--init", "index"},
        &error))
        << error;
    peers::DriverParams params;
    params.modulePath = MBRTU_MODULE_PATH;
    params.mapFile = peers::SharedTestMap();
    params.plcType = "Default";
    params.baud = c.baud;
    params.retryLimit = 1;         // a lost request is a failed poll, not hidden by a resend
    params.responseTimeoutMs = 60; // an answer begins 14 ms after the request at 9600 bit/s
    // A loaded machine may pause mbsim between two bytes of an answer for
    // longer than 1.5 characters; that is no lost request.
    params.charTimeoutMs = 20;
    params.silentInterval = c.silentInterval;
    peers::DriverLine driver;
    ASSERT_TRUE(driver.Open(sim.Path(), params, &error)) << error;
    const int polls = PollsOf(c);
    Tally tally;
    for (int i = 0; i < polls; ++i) {
        const uint8_t station = static_cast<uint8_t>(1 + i % 2);
        const uint32_t offset = static_cast<uint32_t>(i % 1000);
        uint16_t values[2] = {0xDEAD, 0xDEAD};
        if (driver.Read(peers::MakeAddr(station, 'W', '4', offset), values, 2) != 1) {
            ++tally.failed;
        } else if (values[0] != offset || values[1] != offset + 1) {
            ++tally.wrong;
        }
    }
    driver.Close();
    const std::string log = sim.Log();
    sim.Stop();
    int dropped = 0;
    for (size_t at = log.find("dropped by every station"); at != std::string::npos;
         at = log.find("dropped by every station", at + 1)) {
        ++dropped;
    }
    std::printf("%s: %d polls at %d bit/s, %d failed, %d dropped by the stations\n", c.name, polls, c.baud,
                tally.failed, dropped);
    const size_t first = log.find("dropped by every station");
    if (c.silentInterval && first != std::string::npos) {
        const size_t from = log.rfind("\n", first > 400 ? first - 400 : 0);
        std::printf("the first drop:\n%s\n", log.substr(from == std::string::npos ? 0 : from, 500).c_str());
    }
    EXPECT_EQ(tally.wrong, 0) << "no poll reports a wrong value as read";
    if (c.silentInterval) {
        EXPECT_EQ(tally.failed, 0);
        EXPECT_EQ(dropped, 0);
    } else {
        // At most every other request is dropped: the failed poll's drain
        // leaves the line silent before the next. On an idle machine about
        // half are; under a loaded test run the master sometimes takes longer
        // than the interval between an answer and its next request.
        EXPECT_GT(dropped, polls / 8) << "without the interval the next request follows the answer too closely";
        EXPECT_GT(tally.failed, 0);
    }
}

// Above 19200 bit/s the interval is a fixed 1750 us, waited for to the
// microsecond, most of it in a timed sleep and its end on the clock.
const PollCase kCases[] = {
    {"at19200", 19200, 10000, true},
    {"at9600", 9600, 1000, true},
    {"at115200", 115200, 1000, true},
    {"at921600", 921600, 2000, true},
    {"at19200WithoutTheSilentInterval", 19200, 60, false},
    {"at9600WithoutTheSilentInterval", 9600, 40, false},
    {"at921600WithoutTheSilentInterval", 921600, 60, false},
};

INSTANTIATE_TEST_SUITE_P(Strict, BusPoll, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PollCase> &param) { return param.param.name; });

} // namespace
