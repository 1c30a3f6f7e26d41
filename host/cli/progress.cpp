// The progress line.
#include "cli/progress.h"

#include <cstdio>

#include "cli/terminal.h"

namespace host {
// Keeps one stderr line current: ProgressStart stores the labels and draws zero, ProgressShow
// overwrites in place, ProgressEnd erases it; while On is false nothing is written.
bool ProgressAllowed(const Options &opts) { return !opts.Json && IsTerminal(stderr) && EnableEscapes(stderr); }

void ProgressStart(Progress *p, bool on, const std::string &what, int64_t total, const std::string &unit) {
    p->On = on;
    p->What = what;
    p->Total = total;
    p->Unit = unit;
    ProgressShow(*p, 0);
}

void ProgressShow(const Progress &p, int64_t done, const std::string &note) {
    if (!p.On) {
        return;
    }
    // A total of zero or less shows 100 instead of dividing by zero; 1250 of 2000 rounds down to
    // 62.
    const long long percent = p.Total > 0 ? done * 100 / p.Total : 100;
    std::fprintf(stderr, "\r%s: %lld/%lld %s (%lld%%)%s\x1b[K", p.What.c_str(), static_cast<long long>(done),
                 static_cast<long long>(p.Total), p.Unit.c_str(), percent, note.c_str());
    std::fflush(stderr);
}

void ProgressEnd(Progress *p) {
    if (p->On) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    p->On = false;
}

} // namespace host
