// A progress line on a terminal for work that takes a while on the wire:
// "read hr:0: 1250/2000 registers (62%)" on stderr, redrawn in place and
// cleared at the end. Never in --json, never when stderr is not a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace host {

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
