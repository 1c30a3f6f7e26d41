// Between the platform-neutral part of the serial port (serial_port_common.cpp:
// the time-out policy, the trace, the driver's entry points) and the platform
// files (serial_port.cpp for POSIX, serial_port_win32.cpp), which keep only
// what touches the device: open, configure, raw read, raw write, close.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#ifdef _WIN32
#include <thread>
#endif

#include "port/serial_port.h"

namespace host {
namespace serial_detail {

constexpr int64_t kUsPerMs = 1000;

// Given by serial_port_common.cpp.

// Microseconds on a monotonic clock: deadlines, the trace's first-byte delay.
// Read a few times per exchange, so kept inline.
inline int64_t NowUs() {
#ifdef _WIN32
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
#else
    // The clock steady_clock reads, without its wrapper; tv_nsec is never
    // negative.
    constexpr int64_t kUsPerSecond = 1000000;
    constexpr uint64_t kNsPerUs = 1000;
    timespec ts; // filled by the call
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSecond +
           static_cast<int64_t>(static_cast<uint64_t>(ts.tv_nsec) / kNsPerUs);
#endif
}

// Sleeps until `untilUs` on NowUs()'s clock, with nothing to watch: the
// wire time of bytes that cannot all have come sooner.
inline void SleepUntilUs(int64_t untilUs) {
#ifdef _WIN32
    std::this_thread::sleep_for(std::chrono::microseconds(untilUs - NowUs()));
#else
    constexpr int64_t kUsPerSecond = 1000000;
    constexpr long kNsPerUs = 1000;
    const timespec ts{static_cast<time_t>(untilUs / kUsPerSecond),
                      static_cast<long>(untilUs % kUsPerSecond) * kNsPerUs};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
#endif
}

// A normal thread's timers fire up to its timer slack late (50 us by
// default on Linux): on a fast line that is a sixth of the silent interval.
// For its own waits the port lowers the calling thread's slack to 1 us and
// sets back what the thread had, since the thread may be a runtime's.
// Returns the slack to set back, 0 where there is nothing to set back (the
// thread's was as small already, or the system has no such setting).
unsigned long LowerTimerSlack();
void RestoreTimerSlack(unsigned long slackNs);
// SerialTimersOnTime's work: the slack lowered for good, the waits told.
void KeepTimersOnTime();

// Whole milliseconds left until deadlineUs, rounded up; 0 once it has passed.
int32_t MsUntil(int64_t deadlineUs);

// Baud rate, parity, stop bits and time-outs, before anything touches the
// device; on failure *error says why.
bool CheckConfig(const SerialConfig &config, std::string *error);

// The driver's entry points, `handle` as the driver's Handle, the transport,
// and the time-outs, echo and trace of `config`. The transport's file sets
// Shape before and State and Name itself.
void InstallOperations(SerialPort *port, intptr_t handle, const SerialConfig &config, const PortTransport *transport);

// Given by each platform file.

bool BaudSupported(int32_t rate);

// The time of day with milliseconds and a blank, starting a trace line: lines
// of two traces (host and simulator) can be laid side by side.
void PrintStamp(FILE *out);

// The serial device of this platform.
extern const PortTransport kSerialTransport;

#ifndef _WIN32
// Waits waitUs (above 0) from now for a free line on the descriptor `fd` (a
// serial device or a socket), watching its input, to the deadline within a
// few microseconds (serial_port.cpp): 0 once the wait has passed with nothing
// to read, else at once 1 when input came or -1 when the wait failed.
int WaitForFreeLine(int fd, int64_t waitUs);
#endif

// Keeps the RS-485 mode and RTS just applied to a serial device, to apply
// them again when it is opened again (POSIX; line_control_posix.cpp).
void KeepLineControl(SerialPort *port, const LineControl &control);

} // namespace serial_detail
} // namespace host
