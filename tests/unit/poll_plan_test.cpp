// The wire planner of mbhost poll: the time of one request, and the plan for
// the 40 scattered tags of a typical screen against the best plan found by
// trying every way of cutting each address line into runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/poll_plan.h"

namespace {

using host::PlanItem;
using host::PlanLine;
using host::WireModel;

// 20 tags spread evenly over first..last, one value each.
std::vector<PlanItem> Spread(uint32_t first, uint32_t last) {
    std::vector<PlanItem> items;
    for (uint32_t k = 0; k < 20; ++k)
        items.push_back({first + static_cast<uint32_t>(std::lround(k * (last - first) / 19.0)), 1});
    return items;
}

// Every cut of the sorted items into runs (a bit per gap between two items:
// a new run starts there).
double BestByTrying(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model) {
    const size_t gaps = items.size() - 1;
    double best = INFINITY;
    for (uint32_t cuts = 0; cuts < (1u << gaps); ++cuts) {
        std::vector<size_t> starts{0};
        for (size_t g = 0; g < gaps; ++g) {
            if ((cuts >> g) & 1u)
                starts.push_back(g + 1);
        }
        best = std::min(best, host::RunsWireUs(items, starts, line, model));
    }
    return best;
}

// 20 tags in D19..D485 (registers, block length 120) and 20 in M50..M999
// (coils, 2000 a request): the plan is within 2 % of the best at both rates,
// and the runs follow each other over all the tags.
TEST(PollPlan, FortyScatteredTagsComeWithinTwoPercentOfTheBestPlan) {
    const struct {
        const char *name;
        std::vector<PlanItem> items;
        PlanLine line;
    } lines[] = {
        {"D19..D485", Spread(19, 485), {false, 120}},
        {"M50..M999", Spread(50, 999), {true, 2000}},
    };
    for (int32_t baud : {9600, 115200}) {
        const WireModel model{baud, 0};
        double planned = 0;
        double best = 0;
        size_t requests = 0;
        for (const auto &l : lines) {
            SCOPED_TRACE(std::string(l.name) + " at " + std::to_string(baud));
            const std::vector<size_t> runs = host::PlanWireRuns(l.items, l.line, model);
            ASSERT_FALSE(runs.empty());
            EXPECT_EQ(runs.front(), 0u);
            for (size_t r = 1; r < runs.size(); ++r)
                EXPECT_LT(runs[r - 1], runs[r]);
            EXPECT_LT(runs.back(), l.items.size());
            for (size_t r = 0; r < runs.size(); ++r) {
                const size_t last = r + 1 < runs.size() ? runs[r + 1] - 1 : l.items.size() - 1;
                const uint32_t count = l.items[last].Start + 1 - l.items[runs[r]].Start;
                requests += (count + l.line.Limit - 1) / l.line.Limit;
            }
            planned += host::RunsWireUs(l.items, runs, l.line, model);
            best += BestByTrying(l.items, l.line, model);
        }
        EXPECT_LE(planned, best * 1.02) << baud;
        std::printf("40 tags at %d bit/s: plan %.1f ms, best %.1f ms, ratio %.4f, %zu requests\n",
                    static_cast<int>(baud), planned / 1000, best / 1000, planned / best, requests);
        EXPECT_GE(requests, 5u) << "D19..D485 needs at least four requests of 120, the coils one";
        // Neither one request per tag nor each line read whole is as quick.
        const double perTag = 20 * host::RequestWireUs(model, false, 1) + 20 * host::RequestWireUs(model, true, 1);
        const double whole =
            host::BlockWireUs(model, lines[0].line, 467) + host::BlockWireUs(model, lines[1].line, 950);
        EXPECT_LT(planned, perTag) << baud;
        EXPECT_LT(planned, whole) << baud;
    }
}

// A tag longer than one request stands alone, in the pieces the driver cuts.
TEST(PollPlan, ATagLongerThanARequestStandsAlone) {
    const std::vector<PlanItem> items = {{0, 1}, {2, 300}, {400, 1}};
    const PlanLine line{false, 125};
    const std::vector<size_t> runs = host::PlanWireRuns(items, line, WireModel{9600, 0});
    EXPECT_EQ(runs, (std::vector<size_t>{0, 2})); // 0 and the long tag start one run: 302 values in 3 requests
    EXPECT_NEAR(host::RunsWireUs(items, runs, line, WireModel{9600, 0}),
                host::BlockWireUs(WireModel{9600, 0}, line, 302) + host::RequestWireUs(WireModel{9600, 0}, false, 1),
                1e-6);
}

} // namespace
