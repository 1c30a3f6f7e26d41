// A progress line on a terminal for work that takes a while on the wire:
// "read hr:0: 1250/2000 registers (62%)" on stderr, redrawn in place and
// cleared at the end. Never in --json, never when stderr is not a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace host {

// Characters of 11 bits on the line for `bytes` bytes at `baud`, in ms, with
// the silent interval of 3.5 characters before each of `frames` frames.
double WireMs(int64_t bytes, int64_t frames, int32_t baud);

// The line's wire time above which a command shows its progress.
constexpr double kProgressAfterMs = 1000;

// stderr is a terminal and the output is not --json.
bool ProgressAllowed(const Options &opts);

struct Progress {
    bool On = false;
    std::string What;
    std::string Unit;
    int64_t Total = 0;
};

void ProgressStart(Progress *p, bool on, const std::string &what, int64_t total, const std::string &unit);
void ProgressShow(const Progress &p, int64_t done, const std::string &note = "");
void ProgressEnd(Progress *p);

} // namespace host
