// The serial side of mbsim: a new pseudo-terminal or a real device, raw,
// 8 data bits; or one TCP connection (tcp.h).
#pragma once

#include <signal.h>

#include <string>

#include "options.h"

namespace mbsim {

struct Line {
    int fd = -1;     // what mbsim reads and writes
    int holdFd = -1; // a pseudo-terminal's own slave end, kept open so that
                     // masters may come and go without hanging up the line
    std::string path;
    bool pseudo = false;
    bool network = false; // a TCP connection: a master may close it
};

bool OpenPseudoTerminal(Line &line, std::string &error);
bool OpenDevice(Line &line, const Options &options, std::string &error);
void CloseLine(Line &line);

// Blocks the signals that stop mbsim (SIGINT, SIGTERM, SIGHUP) and returns
// the mask to wait with, which lets exactly those through: a ppoll with it
// wakes on a stop and nowhere else, so no stop falls between a check and a wait.
sigset_t BlockStopSignals();

} // namespace mbsim
