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

// What ended Serve.
enum ServeEnd { kServeStopped = 0, kServeFailed = 1, kServeClosed = 3 };

// Runs until `stop` becomes non-zero (the caller's signal handler sets it)
// with SIGINT, SIGTERM and SIGHUP blocked outside the wait. `log` may be null.
// With --echo each request goes back on the line before its answer.
// Returns kServeStopped, kServeFailed when the line fails, or kServeClosed
// when the master closed a TCP connection or a hangup fault closed it.
int Serve(const Line &line, Slave &slave, FaultPlan &plan, const Options &options, FILE *log,
          volatile std::sig_atomic_t &stop, Counters &counters);

} // namespace mbsim
