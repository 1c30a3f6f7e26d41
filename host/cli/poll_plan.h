// Blocks for mbhost poll chosen by wire time: the tags of one address line
// are cut into runs, each read with one request (or the few the driver cuts
// a longer tag into), so that a round spends the least time on the line at
// its baud rate. Only computes; cmd_poll.cpp makes the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/wire_time.h"

namespace host {

// One tag on an address line: the first value it reads and how many (at
// least one; the plan counts a request for every run).
struct PlanItem {
    uint32_t Start = 0;
    uint32_t Span = 1;
};

// Cuts `items`, sorted by Start, into runs of consecutive items that one
// block reads, with the least wire time (a run beyond Limit values goes in
// the driver's pieces). The result holds the index of the first item of
// each run, in order.
std::vector<size_t> PlanWireRuns(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model);

// The wire time of reading `items` in the runs that start at `runStarts`.
double RunsWireUs(const std::vector<PlanItem> &items, const std::vector<size_t> &runStarts, const PlanLine &line,
                  const WireModel &model);

} // namespace host
