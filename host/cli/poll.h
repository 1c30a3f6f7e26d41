// mbhost poll: the tags of a tag file grouped into blocks, and the ways a
// round is shown: a live table on a terminal, scrolling text otherwise,
// --json rounds, a --csv log, and a summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/items.h"
#include "cli/session.h"
#include "cli/trend.h"

namespace host {

using PollClock = std::chrono::steady_clock;

struct PollTag {
    ResolvedTag Tag;
    ItemShape Shape;
    uint32_t Span = 1; // register numbers it covers
    size_t Block = 0;
    int32_t First = 0; // index of its first host value in the block
};

struct PollBlock {
    size_t Lead = 0;       // the tag the block starts at
    uint32_t SpanTags = 0; // register numbers the block covers
    std::vector<uint16_t> Values;
    uint64_t Requests = 0;
    uint64_t Failures = 0;
    double LastMs = 0;
    double TotalMs = 0;
    bool LastOk = false;
    bool EverOk = false;
    PollClock::time_point LastOkAt{};
    std::string Reason; // why the last read failed
};

struct PollRound {
    int64_t Number = 0;
    std::string Time; // ISO 8601
    PollClock::time_point At{};
    int64_t Skipped = 0; // rounds of the schedule skipped before this one, in all
};

// What a poll came to: the rounds made, and those of the schedule skipped
// because the round before them outlasted the interval.
struct PollTotals {
    int64_t Rounds = 0;
    int64_t Skipped = 0;
};

// Output of the rounds; Open says which ways apply.
struct PollOutput {
    bool Live = false; // the table redrawn in place
    int LinesDrawn = 0;
    int Csv = -1;           // descriptor of the --csv file
    long long CsvWhole = 0; // bytes of the CSV file that are whole rows
    long long CsvRows = 0;  // rows written this run, the header apart
    std::string Failure;    // why an output could not be written
    PollClock::time_point Start{};
    std::vector<TrendSeries> Trends; // per item: the sparkline and --plot
};

// Opens --csv (header row) and decides on the live table; false with the
// reason when the CSV file cannot be written, exists already (without
// --append) or is a symbolic link.
bool PollOutputOpen(const Session &s, const std::vector<PollTag> &tags, PollOutput *out, std::string *error);
// False when the CSV file or the standard output could not take the round;
// out->Failure says why, and the CSV file keeps only whole rows.
bool PollOutputRound(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                     const PollRound &round, PollOutput *out);
// The summary after the last round (or Ctrl-C); closes the CSV file.
void PollOutputEnd(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                   const PollTotals &totals, bool interrupted, PollOutput *out);

} // namespace host
