// The wire planner of mbhost poll: the time of one request, and the plan for
// the 40 scattered tags of a typical screen against the best plan found by
// trying every way of cutting each address line into runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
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

// The plan as it was first written: every start in reach of each item tried
// (the runs up to 64 requests, or one item alone), the ties to the later
// start. It is the reference the faster plan must match.
std::vector<size_t> ReferenceRuns(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model) {
    const size_t n = items.size();
    std::vector<double> best(n + 1, INFINITY);
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    const uint32_t reach = 64 * static_cast<uint32_t>(std::max(line.Limit, 1));
    for (size_t j = 0; j < n; ++j) {
        uint32_t end = 0;
        for (size_t i = j + 1; i-- > 0;) {
            end = std::max(end, items[i].Start + items[i].Span);
            const uint32_t count = end - items[i].Start;
            if (i != j && count > reach)
                break;
            const double us = best[i] + host::BlockWireUs(model, line, count);
            if (us < best[j + 1]) {
                best[j + 1] = us;
                from[j + 1] = i;
            }
        }
    }
    std::vector<size_t> starts;
    for (size_t k = n; k > 0; k = from[k])
        starts.push_back(from[k]);
    std::reverse(starts.begin(), starts.end());
    return starts;
}

// A plan's time with no rounding, for a slave that answers at once: at most
// 19200 bit/s in character times (20 a request, one a data byte), above in
// 1/22000 of one (a silent interval is 1750 us = 7 * baud / 22000 of them).
int64_t ExactTime(const std::vector<PlanItem> &items, const std::vector<size_t> &starts, const PlanLine &line,
                  int32_t baud) {
    int64_t requests = 0;
    int64_t bytes = 0;
    const int64_t limit = line.Limit;
    for (size_t r = 0; r < starts.size(); ++r) {
        const size_t last = r + 1 < starts.size() ? starts[r + 1] : items.size();
        int64_t end = 0;
        for (size_t k = starts[r]; k < last; ++k)
            end = std::max<int64_t>(end, int64_t{items[k].Start} + items[k].Span);
        const int64_t count = end - items[starts[r]].Start;
        requests += (count + limit - 1) / limit;
        const int64_t rest = count % limit;
        bytes += line.Bits ? count / limit * ((limit + 7) / 8) + (rest + 7) / 8 : 2 * count;
    }
    if (baud <= 19200)
        return 20 * requests + bytes;
    return requests * (13 * 22000 + 7 * int64_t{baud}) + 22000 * bytes;
}

// Seeded item lists: scattered, contiguous, overlapping, with repeats and
// now and then a tag longer than 64 requests.
std::vector<PlanItem> RandomItems(std::mt19937 &rng, size_t n, uint32_t limit) {
    const int shape = static_cast<int>(rng() % 4);
    std::vector<PlanItem> items;
    uint32_t at = rng() % 50;
    for (size_t k = 0; k < n; ++k) {
        PlanItem it;
        switch (shape) {
        case 0:
            at += rng() % (4 * limit + 2);
            break; // scattered
        case 1:
            at += rng() % 2;
            break; // contiguous, repeats
        case 2:
            at += rng() % 6;
            it.Span = 1 + rng() % 8;
            break; // overlapping
        default:
            at += rng() % (limit / 4 + 3);
            it.Span = 1 + rng() % (limit + limit / 2);
            break;
        }
        if (rng() % 97 == 0)
            it.Span = 64 * limit + 1 + rng() % limit;
        it.Start = at;
        items.push_back(it);
    }
    return items;
}

// The plan against the reference on many lines: the same time to the last
// character (the starts may differ only where two plans take it exactly),
// over registers and bits, limits 1..125 and 2000, several rates.
TEST(PollPlan, TakesTheReferencePlansTimeOnRandomLines) {
    std::mt19937 rng(20270104);
    size_t same = 0;
    size_t cases = 0;
    for (int32_t baud : {1200, 9600, 19200, 38400, 115200, 921600}) {
        for (int round = 0; round < 60; ++round) {
            const bool bits = round % 2 == 1;
            const int32_t limit = round % 10 == 9 && bits ? 2000 : 1 + static_cast<int32_t>(rng() % 125);
            const PlanLine line{bits, limit};
            const WireModel model{baud, 0};
            const std::vector<PlanItem> items = RandomItems(rng, 1 + rng() % 300, static_cast<uint32_t>(limit));
            const std::vector<size_t> runs = host::PlanWireRuns(items, line, model);
            const std::vector<size_t> reference = ReferenceRuns(items, line, model);
            ASSERT_EQ(ExactTime(items, runs, line, baud), ExactTime(items, reference, line, baud))
                << "baud " << baud << " round " << round << " limit " << limit << " bits " << bits;
            EXPECT_LE(host::RunsWireUs(items, runs, line, model),
                      host::RunsWireUs(items, reference, line, model) * (1 + 1e-12));
            same += runs == reference;
            ++cases;
        }
    }
    std::printf("%zu of %zu random lines: the same starts as the reference\n", same, cases);
}

} // namespace
