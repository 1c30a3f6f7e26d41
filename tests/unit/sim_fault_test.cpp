// mbsim's fault injection: the syntax, the schedule, and the bytes each
// fault puts on the wire in place of the response 01 06 00 01 00 03 98 0B.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_port.h"
#include "fault.h"

namespace {

using fake::Hex;
using fake::ToHex;
using mbsim::Fault;
using mbsim::FaultKind;

constexpr const char kResponse[] = "01 06 00 01 00 03 98 0B";

// A spec that does not parse is reported with its text and the parser's message, but EXPECT lets
// the test go on with whatever ParseFault left in the fault.
Fault Parse(const std::string &text) {
    Fault fault{};
    std::string error;
    EXPECT_TRUE(mbsim::ParseFault(text, fault, error)) << text << ": " << error;
    return fault;
}

// The faults keep the order of the specs, and the seed goes straight into the generator's state,
// so two plans built from the same specs and seed act alike. Tests whose outcome does not hang on
// chance use seed 1.
mbsim::FaultPlan PlanOf(std::vector<std::string> specs, uint64_t seed = 1) {
    mbsim::FaultPlan plan;
    for (const std::string &spec : specs)
        plan.faults.push_back(Parse(spec));
    plan.rng.state = seed;
    return plan;
}

// Puts one response through the plan and returns the wire bytes as hex. The plan is taken by
// reference because each call counts as one response and moves its schedules on; a response that
// is withheld has length 0 and comes back as "".
std::string Apply(mbsim::FaultPlan &plan, const char *response = kResponse) {
    const std::vector<uint8_t> bytes = Hex(response);
    uint8_t out[mbsim::kMaxFaultedFrame];
    const mbsim::Faulted f = mbsim::ApplyFaults(plan, bytes.data(), static_cast<int>(bytes.size()), out);
    return ToHex(std::vector<uint8_t>(out, out + f.length));
}

TEST(SimFault, ParsesKindScheduleAndParameter) {
    // The number after the kind is a rate, and with no second number stray falls back to a
    // parameter of 3.
    const Fault rate = Parse("stray:0.25");
    EXPECT_EQ(rate.kind, FaultKind::kStray);
    EXPECT_EQ(rate.when, Fault::When::kRate);
    EXPECT_DOUBLE_EQ(rate.rate, 0.25);
    EXPECT_EQ(rate.param, 3);
    const Fault every = Parse("crc:every=5");
    EXPECT_EQ(every.when, Fault::When::kEvery);
    EXPECT_EQ(every.every, 5);
    const Fault at = Parse("exception:at=1/4/9:6");
    EXPECT_EQ(at.when, Fault::When::kAt);
    EXPECT_EQ(at.at, (std::vector<int64_t>{1, 4, 9}));
    EXPECT_EQ(at.param, 6);
    // The 1 here is the rate, so the fault fires on each response, and the 3 is the parameter.
    EXPECT_EQ(Parse("drop:1:3").param, 3);
    EXPECT_EQ(Parse("late:at=2").param, 1500);
    EXPECT_EQ(Parse("late:every=3:400").param, 400);
}

// A late answer keeps its bytes; only its time changes.
TEST(SimFault, LateAnswersKeepTheirBytesAndSayHowLate) {
    mbsim::FaultPlan plan = PlanOf({"late:at=2:250"});
    const uint8_t response[] = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
    uint8_t out[mbsim::kMaxFaultedFrame];
    // Both calls share the plan: this one is response 1, which at=2 passes over, and the next is
    // response 2.
    const mbsim::Faulted first = mbsim::ApplyFaults(plan, response, sizeof response, out);
    EXPECT_EQ(first.lateMs, 0);
    const mbsim::Faulted second = mbsim::ApplyFaults(plan, response, sizeof response, out);
    EXPECT_EQ(second.lateMs, 250);
    EXPECT_EQ(second.length, 8);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(out, out + 8)), "01 06 00 01 00 03 98 0B");
}

TEST(SimFault, RejectsMalformedFaults) {
    // The list holds a missing schedule, an unknown kind, rates outside the range above 0 up to 1,
    // empty list entries and an empty parameter. Kinds without a parameter, crc and hangup, refuse
    // one, and the others refuse values just past their bounds, such as 0 and 65 for stray.
    for (const char *bad : {"", "stray", "noise:0.1", "stray:0", "stray:1.5", "crc:every=0", "crc:every=x",
                            "silence:at=", "silence:at=1//2", "crc:1:4", "stray:1:0", "stray:1:65", "exception:1:0",
                            "drop:0.5:", "echo:1:0", "echo:1:265", "hangup:1:2", "late:1:0", "late:1:60001"}) {
        Fault fault{};
        std::string error;
        EXPECT_FALSE(mbsim::ParseFault(bad, fault, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(SimFault, EachKindChangesTheBytesOnTheWire) {
    struct Case {
        const char *spec;
        const char *wire;
    };
    // Rate 1 makes a single Apply enough to see the effect. A corrupted CRC has its last byte
    // inverted, 0B to F4. An exception sets the top bit of the function code, 06 to 86, and
    // carries code 04 unless told otherwise. drop cuts from the end: one byte by default, and 5 of
    // 8 leaves 3.
    const Case cases[] = {
        {"crc:1", "01 06 00 01 00 03 98 F4"},
        {"station:1", "02 06 00 01 00 03 98 38"}, // another station, valid CRC
        {"exception:1", "01 86 04 43 A3"},
        {"exception:1:6", "01 86 06 C2 62"},
        {"drop:1", "01 06 00 01 00 03 98"},
        {"drop:1:5", "01 06 00"},
        {"drop:1:8", ""},
        {"silence:1", ""},
        {"hangup:1", ""},                      // the connection closes instead
        {"echo:1", "01 06 00 01 00 03 98 0B"}, // the echo is what changes
    };
    for (const Case &c : cases) {
        mbsim::FaultPlan plan = PlanOf({c.spec});
        EXPECT_EQ(Apply(plan), c.wire) << c.spec;
    }
}

TEST(SimFault, AnEchoFaultInvertsOneByteOfTheEcho) {
    struct Case {
        const char *spec;
        const char *echo;
    };
    // The parameter is a position counted from 1 and defaults to 2, where 06 inverts to F9. A
    // position past the end, such as 200 in an 8-byte echo, falls on the last byte.
    const Case cases[] = {
        {"echo:1", "01 F9 00 01 00 03 98 0B"},   // the function code by default
        {"echo:1:8", "01 06 00 01 00 03 98 F4"}, // the CRC's last byte
        {"echo:1:200", "01 06 00 01 00 03 98 F4"},
    };
    for (const Case &c : cases) {
        // The crc fault in the same plan must leave the echo alone, so its 98 0B stays whole in
        // the first case. CorruptEcho works on a const plan and so does not count a response.
        const mbsim::FaultPlan plan = PlanOf({"crc:1", c.spec});
        std::vector<uint8_t> echo = Hex(kResponse);
        mbsim::CorruptEcho(plan, echo.data(), static_cast<int>(echo.size()));
        EXPECT_EQ(ToHex(echo), c.echo) << c.spec;
    }
    mbsim::FaultPlan plan = PlanOf({"echo:at=2"});
    uint8_t out[mbsim::kMaxFaultedFrame];
    const std::vector<uint8_t> bytes = Hex(kResponse);
    // fired is a mask with one bit per kind. ApplyFaults does the counting for echo faults as
    // well: response 1 fires nothing and response 2 sets the echo bit.
    EXPECT_EQ(mbsim::ApplyFaults(plan, bytes.data(), 8, out).fired, 0u);
    EXPECT_EQ(mbsim::ApplyFaults(plan, bytes.data(), 8, out).fired, mbsim::FaultBit(FaultKind::kEcho));
}

TEST(SimFault, StrayBytesPrecedeTheResponseAndNeverMatchTheStation) {
    mbsim::FaultPlan plan = PlanOf({"stray:1:10"});
    for (int round = 0; round < 50; ++round) {
        const std::vector<uint8_t> wire = Hex(Apply(plan));
        // The assertion stops the test before the iterators below step 10 bytes into a shorter
        // vector.
        ASSERT_EQ(wire.size(), 18u);
        EXPECT_EQ(ToHex(std::vector<uint8_t>(wire.begin() + 10, wire.end())), kResponse);
        // Over 50 rounds this looks at 500 stray bytes. If all 256 values were equally likely,
        // about two of them would be 01.
        for (int i = 0; i < 10; ++i) {
            ASSERT_NE(wire[i], 0x01) << "round " << round;
        }
    }
}

TEST(SimFault, SchedulesCountResponsesFromOne) {
    // Both faults count the same responses: 3 and 6 are silent, 2 and 4 have a bad CRC, and 1 and
    // 5 pass unchanged.
    mbsim::FaultPlan plan = PlanOf({"silence:every=3", "crc:at=2/4"});
    std::vector<std::string> wires;
    for (int i = 0; i < 6; ++i)
        wires.push_back(Apply(plan));
    EXPECT_EQ(wires, (std::vector<std::string>{kResponse, "01 06 00 01 00 03 98 F4", "", "01 06 00 01 00 03 98 F4",
                                               kResponse, ""}));
}

TEST(SimFault, SilenceWinsAndTheRestCombineInOrder) {
    // silence stands between the other two, so neither a fault before it nor one after it may put
    // bytes on the wire.
    mbsim::FaultPlan silent = PlanOf({"crc:1", "silence:1", "stray:1"});
    EXPECT_EQ(Apply(silent), "");
    // The exception replaces the response, then its CRC is corrupted.
    mbsim::FaultPlan both = PlanOf({"crc:1", "exception:1"});
    // crc comes first in the plan, yet it works on the exception frame, whose last byte A3 inverts
    // to 5C.
    EXPECT_EQ(Apply(both), "01 86 04 43 5C");
}

TEST(SimFault, RatesRepeatWithTheSeed) {
    auto run = [](uint64_t seed) {
        // A plan made inside the run restarts both the generator and the response count, which is
        // what makes two runs with seed 42 comparable.
        mbsim::FaultPlan plan = PlanOf({"silence:0.3"}, seed);
        std::string pattern;
        for (int i = 0; i < 1000; ++i)
            pattern += Apply(plan).empty() ? 'x' : '.';
        return pattern;
    };
    const std::string a = run(42);
    EXPECT_EQ(a, run(42));
    EXPECT_NE(a, run(43));
    const auto fired = std::count(a.begin(), a.end(), 'x');
    // With 1000 draws at 0.3 the standard deviation is about 14.5, so the bounds lie some four
    // deviations either side of 300.
    EXPECT_GT(fired, 240); // 300 expected; the seed fixes the count
    EXPECT_LT(fired, 360);
}

} // namespace
