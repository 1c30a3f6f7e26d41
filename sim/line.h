// The serial side of mbsim: a new pseudo-terminal or a real device, raw,
// 8 data bits.
#pragma once

#include <string>

#include "options.h"

namespace mbsim {

struct Line {
    int fd = -1;     // what mbsim reads and writes
    int holdFd = -1; // a pseudo-terminal's own slave end, kept open so that
                     // masters may come and go without hanging up the line
    std::string path;
    bool pseudo = false;
};

bool OpenPseudoTerminal(Line &line, std::string &error);
bool OpenDevice(Line &line, const Options &options, std::string &error);
void CloseLine(Line &line);

} // namespace mbsim
