// mbsim's command line, parsed into a plain record without touching the
// system, so every option is testable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fault.h"
#include "slave.h"

namespace mbsim {

struct Options {
    std::vector<uint8_t> stations{1};
    std::string device;             // empty: a new pseudo-terminal
    int tcpPort = -1;               // 0 and up: serve TCP connections on this port instead (0: any free one)
    std::string bind = "127.0.0.1"; // the address --tcp listens on
    bool echo = false;              // send each request back before answering it
    int baud = 9600;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;
    Limits limits = kDriverLimits;
    std::vector<DwordRange> dwords;
    IdentityObjects identity = DefaultIdentity(); // --ident
    std::vector<std::string> inits;               // applied in order
    bool pace = false;
    bool strict = false; // the standard's limits, and with pace its silent interval
    int delayMs = 0;
    std::vector<Fault> faults;
    uint64_t seed = 1;
    std::string logPath; // empty: no log; "-": standard error
    bool help = false;
};

// Parses argv[1..]; on failure returns false with a message in `error`.
bool ParseOptions(const std::vector<std::string> &args, Options &out, std::string &error);

// Bits on the line per character: start, 8 data, parity, stop.
int BitsPerChar(const Options &options);

extern const char kUsage[];

} // namespace mbsim
