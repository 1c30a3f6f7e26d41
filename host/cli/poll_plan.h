// Blocks for mbhost poll chosen by wire time: the tags of one address line
// are cut into runs, each read with one request (or the few the driver cuts
// a longer tag into), so that a round spends the least time on the line at
// its baud rate. Only computes; cmd_poll.cpp makes the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// A request on the line: 8 bytes out, 5 plus the data back, at 11 bits per
// character, each followed by a silent interval (3.5 characters, 1750 us
// above 19200 bit/s), and the slave's turnaround before it answers.
struct WireModel {
    int32_t Baud = 9600;
    double TurnaroundUs = 0; // the slave's time to answer, beyond the silent interval
};

// The microseconds one request for `n` values takes on the line: registers
// (two bytes each) or bits (eight a byte).
double RequestWireUs(const WireModel &model, bool bits, int32_t n);

// One tag on an address line: the first value it reads and how many (at
// least one; the plan counts a request for every run).
struct PlanItem {
    uint32_t Start = 0;
    uint32_t Span = 1;
};

// How one address line is read: values are bits or registers, and a request
// carries at most `Limit` of them (the block length within the protocol's
// limits); a longer tag is cut into pieces of Limit by the driver.
struct PlanLine {
    bool Bits = false;
    int32_t Limit = 125;
};

// The time one block (first value, count) takes: one request per piece.
double BlockWireUs(const WireModel &model, const PlanLine &line, uint32_t count);

// Cuts `items`, sorted by Start, into runs of consecutive items that one
// block reads, with the least wire time (a run beyond Limit values goes in
// the driver's pieces). The result holds the index of the first item of
// each run, in order.
std::vector<size_t> PlanWireRuns(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model);

// The wire time of reading `items` in the runs that start at `runStarts`.
double RunsWireUs(const std::vector<PlanItem> &items, const std::vector<size_t> &runStarts, const PlanLine &line,
                  const WireModel &model);

} // namespace host
