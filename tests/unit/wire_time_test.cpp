// mbhost's one model of time on the line, which poll's wire plan and the
// progress line of long transfers share. The progress line had a model of
// its own: 11 bits a character on every line and a silent interval of 3.5
// characters at every rate, so above 19200 bit/s (where the port waits
// 1750 us) it and the plan disagreed.
#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/wire_time.h"

namespace {

using host::WireModel;

TEST(WireTime, CharactersFollowTheLineAndSilentIntervalsThePort) {
    const struct {
        int32_t baud;
        char parity;
        int32_t stopBits;
        bool bits;
        int32_t n;
        double us;
    } cases[] = {
        // 8 + 5 + 20 characters, two silent intervals of 3.5 characters of
        // 11 bits, rounded up to whole microseconds as the port waits them.
        {9600, 'E', 1, false, 10, 33 * 11e6 / 9600 + 2 * 4011},
        {9600, 'N', 2, false, 10, 33 * 11e6 / 9600 + 2 * 4011},
        {9600, 'N', 1, false, 10, 33 * 10e6 / 9600 + 2 * 4011}, // 8N1: 10 bits a character
        {9600, 'E', 2, false, 10, 33 * 12e6 / 9600 + 2 * 4011},
        {9600, 'E', 1, true, 2000, (13 + 250) * 11e6 / 9600 + 2 * 4011},
        {9600, 'E', 1, true, 1, (13 + 1) * 11e6 / 9600 + 2 * 4011},
        {19200, 'E', 1, false, 10, 33 * 11e6 / 19200 + 2 * 2006},
        // Above 19200 bit/s the interval is 1750 us whatever the rate.
        {19201, 'E', 1, false, 10, 33 * 11e6 / 19201 + 2 * 1750},
        {115200, 'E', 1, false, 125, 263 * 11e6 / 115200 + 2 * 1750},
        {115200, 'N', 1, false, 125, 263 * 10e6 / 115200 + 2 * 1750},
    };
    for (const auto &c : cases) {
        host::Options opts;
        opts.Baud = c.baud;
        opts.Parity = c.parity;
        opts.StopBits = c.stopBits;
        EXPECT_NEAR(host::RequestWireUs(host::WireModelOf(opts), c.bits, c.n), c.us, 1e-6)
            << c.baud << " 8" << c.parity << c.stopBits << " " << c.n;
    }
}

TEST(WireTime, ABlockLongerThanARequestGoesAsTheDriverCutsIt) {
    const WireModel model{9600, 0, 11};
    EXPECT_NEAR(host::BlockWireUs(model, host::PlanLine{false, 120}, 250),
                2 * host::RequestWireUs(model, false, 120) + host::RequestWireUs(model, false, 10), 1e-6);
    EXPECT_EQ(host::BlockWireUs(model, host::PlanLine{true, 2000}, 0), 0);
}

} // namespace
