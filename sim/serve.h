// mbsim's loop: frames requests off the line, answers them through the
// slave model and the fault plan, paced as the options say.
#pragma once

#include <csignal>
#include <cstdio>

#include "fault.h"
#include "line.h"
#include "options.h"
#include "slave.h"

namespace mbsim {

struct Counters {
    long long requests = 0;  // frames received, good or bad
    long long responses = 0; // frames sent
    long long ignored = 0;   // bad frames, other stations, broadcasts
};

// Runs until `stop` becomes non-zero (the caller's signal handler sets it)
// with SIGINT, SIGTERM and SIGHUP blocked outside the wait. `log` may be null.
// Returns 0, or 1 when the line fails.
int Serve(const Line &line, Slave &slave, FaultPlan &plan, const Options &options, FILE *log,
          volatile std::sig_atomic_t &stop, Counters &counters);

} // namespace mbsim
