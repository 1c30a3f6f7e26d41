// The serial CommPort's platform-neutral part: the time-out policy the header
// explains, the echo check, the trace lines, and the entry points the driver
// calls. The device or connection itself is reached only through the port's
// transport table (the platform's serial file, or tcp_port.cpp).
#include "port/serial_port_common.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "rtu/crc.h"
#include "mbrtu/line_timing.h"
#include "mbrtu/tables.h"

namespace host {
namespace serial_detail {

int32_t MsUntil(int64_t deadlineUs) {
    const int64_t left = deadlineUs - NowUs();
    return left <= 0 ? 0 : static_cast<int32_t>((left + kUsPerMs - 1) / kUsPerMs);
}

#if defined(__linux__)
namespace {
constexpr unsigned long kWaitSlackNs = 1000;
// The thread set its slack to kWaitSlackNs for good (SerialTimersOnTime):
// the waits need not look at it.
thread_local bool t_slackKeptLow = false;
} // namespace

unsigned long LowerTimerSlack() {
    if (t_slackKeptLow) {
        return 0;
    }
    const int was = prctl(PR_GET_TIMERSLACK);
    if (was <= 0 || static_cast<unsigned long>(was) <= kWaitSlackNs) {
        return 0;
    }
    prctl(PR_SET_TIMERSLACK, kWaitSlackNs);
    return static_cast<unsigned long>(was);
}

void RestoreTimerSlack(unsigned long slackNs) {
    if (slackNs > 0) {
        prctl(PR_SET_TIMERSLACK, slackNs);
    }
}

void KeepTimersOnTime() { t_slackKeptLow = prctl(PR_SET_TIMERSLACK, kWaitSlackNs) == 0; }
#else
unsigned long LowerTimerSlack() { return 0; }
void RestoreTimerSlack(unsigned long) {}
void KeepTimersOnTime() {}
#endif

} // namespace serial_detail

void SerialTimersOnTime() { serial_detail::KeepTimersOnTime(); }

namespace {

using namespace serial_detail;

constexpr int32_t kStaleChunk = 64;
constexpr int kMaxStaleChunks = 16;
constexpr int64_t kFastLineSilentUs = MBRTU_FIXED_SILENT_US;
constexpr int32_t kFixedTimingAbove = MBRTU_FIXED_TIMING_ABOVE_BAUD;

SerialPort *PortOf(CommPort *port) { return reinterpret_cast<SerialPort *>(port); }

void PrintHex(FILE *out, const uint8_t *bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        std::fprintf(out, " %02X", bytes[i]);
    }
}

// The part of a read that no longer fits whole: what fits is kept, and the
// count goes on.
void RecordBeyondCapacity(SerialPort *port, const uint8_t *bytes, int32_t n) {
    const int32_t count = port->ReceivedCount;
    if (count < kTraceCapacity) {
        const int32_t kept = std::min(kTraceCapacity - count, n);
        std::memcpy(port->Received + count, bytes, static_cast<size_t>(kept));
    }
    // A slave that only listens writes no request to start the count anew.
    port->ReceivedCount = n > INT32_MAX - count ? INT32_MAX : count + n;
}

// Keeps the n (> 0) bytes a read took, for the trace and for what a failed
// call says came back: the first kTraceCapacity since the last request.
inline void RecordReceived(SerialPort *port, const uint8_t *bytes, int32_t n) {
    const int32_t count = port->ReceivedCount;
    if (count == 0 && port->Trace != nullptr) {
        port->FirstByteAtUs = NowUs();
    }
    if (n > kTraceCapacity - count) {
        RecordBeyondCapacity(port, bytes, n);
    } else if (n == 1) {
        port->Received[count] = bytes[0]; // the hunt's single bytes
        port->ReceivedCount = count + 1;
    } else {
        std::memcpy(port->Received + count, bytes, static_cast<size_t>(n));
        port->ReceivedCount = count + n;
    }
}

// Reads off what has arrived and is still unread, without waiting: it is on
// the trace and counts as heard now, since when it came is not known. A
// platform that cannot look without waiting reads nothing here. Returns
// whether anything was read.
bool ReadOffPending(SerialPort *port) {
    uint8_t stale[kStaleChunk];
    bool read = false;
    for (int i = 0; i < kMaxStaleChunks; ++i) {
        const int32_t got = port->Transport->ReadArrived(port, stale, kStaleChunk);
        if (got <= 0) {
            break;
        }
        RecordReceived(port, stale, got); // on the trace, but no answer to count
        port->HeardUntimed = false;
        LineQuietHeard(&port->Quiet, NowUs());
        read = true;
    }
    return read;
}

// What Prepare does before the call's first request: drops a late answer to
// an earlier call, so it cannot pass for the new response. What is already
// there is read off first where the platform allows it, so that the silent
// interval counts from it. A line that went down is brought up again after
// that. Returns whether anything was read off.
bool LookAndPurge(SerialPort *port) {
    const bool read = ReadOffPending(port);
    port->Transport->PurgeInput(port);
    if (port->Transport->Restore != nullptr) {
        port->Transport->Restore(port);
    }
    port->Look = PreparedLook::Made;
    return read;
}

void TraceSent(SerialPort *port, const uint8_t *bytes, int32_t n) {
    // A line that is down has a "--" line of its own saying so.
    if (port->Trace == nullptr || (n == 0 && !port->CallProblem.empty())) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "TX %3d:", static_cast<int>(n));
    PrintHex(port->Trace, bytes, n);
    std::fputc('\n', port->Trace);
    std::fflush(port->Trace);
}

void TraceSilence(SerialPort *port) {
    if (port->Trace == nullptr || !port->CallProblem.empty()) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX   0: no response within %d ms\n", static_cast<int>(port->ResponseTimeoutMs));
    std::fflush(port->Trace);
}

void TraceEcho(SerialPort *port, const uint8_t *bytes, int32_t n, const std::string &problem) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "EC %3d:", static_cast<int>(n));
    PrintHex(port->Trace, bytes, n);
    std::fprintf(port->Trace, "  (%s)\n", problem.empty() ? "echo of the request" : problem.c_str());
    std::fflush(port->Trace);
}

std::string HexByte(uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// After an echo that differs the station may still answer the request it
// heard; that answer is read and dropped here, so that the next call does not
// take it for its own echo. Bounded by the response time-out and then by
// the inter-character time-out per chunk.
void DropLateAnswer(SerialPort *port) {
    constexpr int kMaxChunks = 64;
    uint8_t sink[kTraceCapacity];
    int64_t deadline = NowUs() + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    for (int i = 0; i < kMaxChunks; ++i) {
        if (port->Transport->ReadRaw(port, sink, kTraceCapacity, deadline, kClockUnread) <= 0) {
            return;
        }
        deadline = NowUs() + static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs;
    }
}

// Reads back the n bytes just written and compares them; on a difference or
// a missing echo, CallProblem says what went wrong. Echoed bytes are not
// received bytes: they stay out of Received and the counters.
bool TakeEcho(SerialPort *port, const uint8_t *sent, int32_t n) {
    uint8_t echo[kTraceCapacity];
    const int32_t want = std::min(n, kTraceCapacity);
    int32_t got = 0;
    int64_t now = NowUs();
    int64_t deadline = now + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    while (got < want) {
        const int32_t r = port->Transport->ReadRaw(port, echo + got, want - got, deadline, now);
        if (r <= 0) {
            break;
        }
        got += r;
        now = NowUs();
        LineQuietHeard(&port->Quiet, now);
        deadline = now + static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs;
    }
    std::string problem;
    const int32_t same = static_cast<int32_t>(std::mismatch(echo, echo + got, sent).first - echo);
    if (same < got) {
        problem = "echo differs from the request at byte " + std::to_string(same + 1) + ": sent " +
                  HexByte(sent[same]) + ", heard " + HexByte(echo[same]) +
                  " (a collision on the bus, or an adapter that does not echo: then leave out --echo)";
    } else if (got < want && port->CallProblem.empty()) {
        problem = got == 0 ? "no echo of the request within " + std::to_string(port->ResponseTimeoutMs) +
                                 " ms (an adapter that does not echo: then leave out --echo)"
                           : "echo cut short: " + std::to_string(got) + " of " + std::to_string(want) + " bytes";
    } else if (got < want) {
        problem = port->CallProblem; // the line went down while echoing
    }
    TraceEcho(port, echo, got, problem);
    if (problem.empty()) {
        return true;
    }
    if (got > 0 && port->CallProblem.empty()) {
        DropLateAnswer(port);
    }
    ++port->EchoFailures;
    port->CallProblem = problem;
    return false;
}

// The silent interval's wait after `got` bytes arrived in it (in `stale`):
// they are recorded as received and start the silence anew, and so does
// whatever arrives after them, until the line has been silent for the
// interval, or giveUpUs (a line that never falls silent) has passed.
void WaitOnForSilence(SerialPort *port, uint8_t *stale, int32_t got, int64_t giveUpUs) {
    for (;;) {
        RecordReceived(port, stale, got);
        const int64_t now = NowUs();
        LineQuietHeard(&port->Quiet, now);
        const int64_t wait = LineQuietWaitUs(port->Quiet, now);
        if (wait <= 0 || now >= giveUpUs) {
            return; // silent at last, or never: the request goes out all the same
        }
        got = port->Transport->ReadRaw(port, stale, kStaleChunk, std::min(now + wait, giveUpUs), now);
        if (got <= 0) {
            return; // the wait passed in silence, or the line is down
        }
    }
}

// Before a request when no wait is due: a look without waiting, the prepared
// call's own (with its purge), or none right after it. Returns whether
// anything was read off.
bool LookWithoutWaiting(SerialPort *port) {
    bool heard = false;
    if (port->Look == PreparedLook::Due) {
        heard = LookAndPurge(port);
    } else if (port->Look == PreparedLook::None) {
        heard = ReadOffPending(port);
    }
    port->Look = PreparedLook::None;
    return heard;
}

// Microseconds until the next frame may begin on the line, 0 when it may go
// now (`now` is a reading of the clock, taken anew when a look without
// waiting read anything off). A wait that is due takes whatever has arrived,
// so a call's look and purge before its first request are left to it.
inline int64_t LineWaitUs(SerialPort *port, int64_t *now) {
    if (port->HeardUntimed) { // bytes heard and not yet on the clock: now
        port->HeardUntimed = false;
        LineQuietHeard(&port->Quiet, *now);
    }
    int64_t wait = LineQuietWaitUs(port->Quiet, *now);
    if (wait <= 0) {
        if (!LookWithoutWaiting(port)) {
            return 0;
        }
        *now = NowUs();
        wait = LineQuietWaitUs(port->Quiet, *now);
        if (wait <= 0) {
            return 0;
        }
    }
    port->Look = PreparedLook::None;
    return wait;
}

// Waits by reading until freeAtUs, `now` being a reading of the clock: what
// arrives meanwhile is read off, recorded as received and starts the
// silence anew; a line that never falls silent is waited for one response
// time-out at most.
void WaitForLine(SerialPort *port, int64_t freeAtUs, int64_t now) {
    uint8_t stale[kStaleChunk];
    const int32_t got = port->Transport->ReadRaw(port, stale, kStaleChunk, freeAtUs, now);
    if (got > 0) {
        WaitOnForSilence(port, stale, got, freeAtUs + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs);
    }
}

int32_t MBRTU_CALL OnPrepare(CommPort *commPort, int32_t) {
    SerialPort *port = PortOf(commPort);
    port->CallProblem.clear();
    if (port->Transport->LookAtFirstRequest && port->Connected) {
        port->Look = PreparedLook::Due;
        return 1;
    }
    LookAndPurge(port);
    return 1;
}

int32_t MBRTU_CALL OnSetBusy(CommPort *, int32_t) { return 1; }

// The deadline for the hunt's first byte when a byte has come already or no
// request is outstanding (the header gives the rules); *nowUs becomes the
// clock's reading.
int64_t LaterHuntDeadlineUs(const SerialPort *port, int64_t *nowUs) {
    const int64_t now = NowUs();
    *nowUs = now;
    if (!port->Awaiting) {
        return port->DrainAtOnce ? kNoWaitUs : now + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    }
    return std::max(port->DeadlineUs, now + static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs);
}

// The deadline for the hunt's next byte. The first byte of a response right
// after its request needs no clock: the write ended WriteWireUs before the
// request left the line at WrittenAtUs, at the last reading of the clock (or
// the moment the line fell free, for a write that only queued it), and
// nothing has waited since (*nowUs becomes it).
inline int64_t HuntDeadlineUs(const SerialPort *port, int64_t *nowUs) {
    if (port->Awaiting && port->ReceivedCount == 0) {
        *nowUs = port->WrittenAtUs - port->WriteWireUs;
        return std::max(port->DeadlineUs, port->WrittenAtUs + static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs);
    }
    return LaterHuntDeadlineUs(port, nowUs);
}

// The `got` bytes after an answer's station byte are a whole exception
// answer to the request sent: its function with the high bit, a code, and a
// CRC that holds over the station byte as well.
inline bool IsWholeException(const SerialPort *port, const uint8_t *rest, int32_t got) {
    constexpr int32_t kExceptionRest = MB_EXCEPTION_ANSWER_LEN - 1; // function, code, CRC
    if (got < kExceptionRest || port->SentCount < 2 || rest[0] != (port->Sent[1] | MB_EXCEPTION_FLAG)) {
        return false;
    }
    const uint8_t frame[] = {port->Sent[0], rest[0], rest[1], rest[2], rest[3]};
    return MB_CheckCrc(frame, 3) == 1;
}

// The rest of an answer has begun once a byte of it, or its station byte,
// has come; after a hunt that heard nothing it has not.
inline bool RestBegun(const SerialPort *port, int32_t got) { return got > 0 || port->ReceivedCount > 0; }

// The inter-character allowance for reading on after `got` bytes of a read:
// before an answer has begun the gaps of the line's parts do not apply, and a
// late answer that comes meanwhile is left to the next try's hunt, which
// takes it whole.
inline int64_t GapUs(const SerialPort *port, int32_t got, bool rest) {
    const bool begun = !rest || RestBegun(port, got);
    return static_cast<int64_t>(begun ? port->CharTimeoutMs : std::min(port->CharTimeoutMs, port->SilenceGapMs)) *
           kUsPerMs;
}

// Reads on until a read that has `got` of its n bytes has them all, each
// chunk within the inter-character time-out of the one before (of *lastUs,
// for the first). Returns the count, or -1 when the device went away before
// any byte. With `rest` (the rest of an answer after its station byte) a
// whole exception answer ends the read at once. *lastUs becomes the time the
// last chunk came.
int32_t ReadOn(SerialPort *port, uint8_t *buffer, int32_t got, int32_t n, bool rest, int64_t *lastUs) {
    const int64_t gapUs = GapUs(port, got, rest);
    int64_t now = NowUs();
    while (got < n && !(rest && IsWholeException(port, buffer, got))) {
        const int32_t r = port->Transport->ReadRaw(port, buffer + got, n - got, *lastUs + gapUs, now);
        if (r <= 0) {
            return r < 0 && got == 0 ? -1 : got;
        }
        got += r;
        now = NowUs();
        *lastUs = now;
    }
    return got;
}

// The rest of an answer that has begun, on a line whose bytes come at its
// rate (WireCharUs): the port sleeps for the wire time of the bytes still
// expected, at most the gap allowance past the last read that found bytes
// (an answer that stopped is seen within it), and takes what came in one
// read. While every read finds what the rate allowed since the first
// (within kOnTimeSlackChars characters and a USB frame), the answer flows
// and there was no gap to judge. Once one finds fewer, the line paused (a
// slave's gap, a USB adapter's timer, a device server's segments) or the
// answer stopped: the rest is read as it comes (ReadOn), the allowance
// counted from the last read that found bytes, the latest the last byte can
// have arrived, so a slow slave is never cut short and the silence a cut
// answer reports is one the line really kept. An exception answer ends the
// read as soon as a read holds it whole.
int32_t SleepForTheRest(SerialPort *port, uint8_t *buffer, int32_t got, int32_t n, int64_t *lastUs) {
    constexpr int64_t kOnTimeSlackChars = 2;
    const int64_t charUs = port->WireCharUs;
    const int64_t slackUs = kOnTimeSlackChars * charUs + kUsbFrameMs * kUsPerMs;
    const int64_t gapUs = static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs;
    const int64_t startUs = *lastUs;
    const int32_t startGot = got;
    // When the last byte comes if the rest flows at the line's rate from the
    // first byte (which had come when the read began); once that has passed
    // with bytes still to come, the wire time of those from now.
    const int64_t endUs = startUs + (n - got) * charUs;
    int64_t now = startUs;
    while (got < n && !IsWholeException(port, buffer, got)) {
        const int64_t dueUs = std::min(endUs > now ? endUs : now + (n - got) * charUs, *lastUs + gapUs);
        if (dueUs > now) {
            ++port->SleepCalls;
            SleepUntilUs(dueUs);
        }
        const int32_t r = port->Transport->ReadArrived(port, buffer + got, n - got);
        if (r < 0) {
            return got == 0 ? -1 : got;
        }
        now = NowUs();
        if (r > 0) {
            got += r;
            *lastUs = now;
        } else if (now - *lastUs >= gapUs) {
            return got; // the answer stopped
        }
        if (got < n && (now - startUs) - (got - startGot) * charUs > slackUs) {
            return ReadOn(port, buffer, got, n, true, lastUs); // the line paused: each chunk as it comes
        }
    }
    return got;
}

// The sleeps wake at the answer's end, not a timer slack after it: on a
// fast line that slack is a sixth of the poll.
int32_t ReadPaced(SerialPort *port, uint8_t *buffer, int32_t got, int32_t n, int64_t *lastUs) {
    const unsigned long slackNs = LowerTimerSlack();
    got = SleepForTheRest(port, buffer, got, n, lastUs);
    RestoreTimerSlack(slackNs);
    return got;
}

// A read with the settings pointer: the station hunt's byte (or a drain's
// chunk), the first by the hunt's deadline. Its time goes on the clock with
// the rest of the response, which follows at once.
int32_t ReadHunting(SerialPort *port, uint8_t *buffer, int32_t n) {
    int64_t now = kClockUnread;
    const int64_t deadline = HuntDeadlineUs(port, &now);
    int32_t got = port->Transport->ReadRaw(port, buffer, n, deadline, now);
    if (got > 0 && got < n) {
        int64_t last = NowUs();
        got = ReadOn(port, buffer, got, n, false, &last);
    }
    if (got > 0) {
        RecordReceived(port, buffer, got);
        port->BytesReceived += static_cast<uint64_t>(got);
        port->HeardUntimed = true;
    }
    return got;
}

// The rest of an answer that had begun came up short on the gap allowance:
// what came, and how long the line then stayed silent, for the message.
void RecordGapEnd(SerialPort *port, int32_t got, int32_t n, int64_t lastUs) {
    if (got < 0 || got >= n || port->ReceivedCount == 0) {
        return;
    }
    port->LastRest.Got = got + 1; // the station byte counted
    port->LastRest.Wanted = n + 1;
    port->LastRest.SilenceUs = NowUs() - lastUs;
}

// The part of an answer's rest that had not arrived when its read began (out
// of line: on a fast or buffered line it has).
[[gnu::noinline]] int32_t ReadMissing(SerialPort *port, uint8_t *buffer, int32_t got, int32_t n) {
    int64_t last = NowUs();
    got = port->WireCharUs > 0 && RestBegun(port, got) ? ReadPaced(port, buffer, got, n, &last)
                                                       : ReadOn(port, buffer, got, n, true, &last);
    if (got < n && !IsWholeException(port, buffer, got)) {
        RecordGapEnd(port, got, n, last);
    }
    return got;
}

// A read without settings: the rest of a response, which has mostly arrived
// with its first byte on a fast or buffered line. What has arrived is taken
// without a wait, and only what is missing waits: the wire time of it on a
// line that says its rate (ReadPaced), else chunk by chunk. The last byte's
// time goes on the clock, and the response is over.
int32_t ReadRest(SerialPort *port, uint8_t *buffer, int32_t n) {
    int32_t got = port->Transport->ReadArrived(port, buffer, n);
    if (got >= 0 && got < n) {
        got = ReadMissing(port, buffer, got, n);
    }
    if (got > 0) {
        RecordReceived(port, buffer, got);
        port->BytesReceived += static_cast<uint64_t>(got);
        port->HeardUntimed = false;
        LineQuietAnswered(&port->Quiet, NowUs());
    }
    if (port->Trace != nullptr) {
        if (port->Awaiting && port->ReceivedCount == 0) {
            TraceSilence(port);
        }
        SerialFlushTrace(port);
    }
    port->Awaiting = false;
    return got;
}

int32_t MBRTU_CALL OnReadBytes(CommPort *commPort, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    SerialPort *port = PortOf(commPort);
    if (port->Look == PreparedLook::Due) {
        LookAndPurge(port); // a read before the call's first request
    }
    return settings != nullptr ? ReadHunting(port, buffer, n) : ReadRest(port, buffer, n);
}

int32_t MBRTU_CALL OnWriteBytes(CommPort *commPort, const LinkSettings *, const uint8_t *buffer, int32_t n) {
    return SerialWrite(PortOf(commPort), buffer, n);
}

} // namespace

namespace serial_detail {

bool CheckConfig(const SerialConfig &config, std::string *error) {
    if (!BaudSupported(config.BaudRate)) {
        *error =
            "unsupported baud rate " + std::to_string(config.BaudRate) + " (supported: " + SerialSupportedBauds() + ")";
        return false;
    }
    if (config.Parity != 'N' && config.Parity != 'E' && config.Parity != 'O') {
        *error = std::string("parity must be N, E or O, not '") + config.Parity + "'";
        return false;
    }
    if (config.StopBits != 1 && config.StopBits != 2) {
        *error = "stop bits must be 1 or 2, not " + std::to_string(config.StopBits);
        return false;
    }
    if (config.ResponseTimeoutMs <= 0 || config.CharTimeoutMs < 0) {
        *error = "time-outs must be positive";
        return false;
    }
    if (config.TurnaroundMs < 0) {
        *error = "the turnaround delay must be 0 or more";
        return false;
    }
    return true;
}

void InstallOperations(SerialPort *port, intptr_t handle, const SerialConfig &config, const PortTransport *transport) {
    port->Port.Handle = handle;
    port->Transport = transport;
    port->Echo = config.Echo;
    port->CallProblem.clear();
    port->Port.Prepare = OnPrepare;
    port->Port.SetBusy = OnSetBusy;
    port->Port.ReadBytes = OnReadBytes;
    port->Port.WriteBytes = OnWriteBytes;
    port->ResponseTimeoutMs = config.ResponseTimeoutMs;
    port->CharTimeoutMs =
        config.CharTimeoutMs > 0 ? config.CharTimeoutMs : GapAllowanceMs(port->Shape, config.BaudRate);
    port->SilenceGapMs = CharTimeoutForBaud(config.BaudRate);
    port->Trace = config.Trace;
    port->Quiet = MakeLineQuiet(config.BaudRate, config.TurnaroundMs, config.SilentInterval);
    port->Awaiting = false;
    port->ReceivedCount = 0;
    port->TracedCount = 0;
    port->Connected = true;
}

} // namespace serial_detail

int32_t CharTimeoutForBaud(int32_t baud) {
    if (baud <= 0 || baud > kFixedTimingAbove) {
        return kCharTimeoutFloorMs;
    }
    // 1.5 characters = 16.5 bits; in ms, rounded up: ceil(16500 / baud).
    constexpr int64_t kMilliBitsPerGap = 3 * kBitsPerCharacter * 1000 / 2;
    const int64_t ms = (kMilliBitsPerGap + baud - 1) / baud;
    return std::max(static_cast<int32_t>(ms), kCharTimeoutFloorMs);
}

int32_t GapAllowanceMs(const LineShape &shape, int32_t baud) {
    constexpr int64_t kMilliBitsPerSlaveGap = static_cast<int64_t>(kSlaveGapChars) * kBitsPerCharacter * 1000;
    const int32_t slave =
        baud <= 0 ? kSlaveGapFloorMs
                  : std::max(static_cast<int32_t>((kMilliBitsPerSlaveGap + baud - 1) / baud), kSlaveGapFloorMs);
    switch (shape.Kind) {
    case LineKind::Uart:
        return slave;
    case LineKind::Usb:
        return slave + (shape.LatencyMs > 0 ? shape.LatencyMs : kUnknownLatencyMs) + kUsbFrameMs;
    case LineKind::Network:
        return slave + kNetworkAllowanceMs;
    case LineKind::Unknown:
        break;
    }
    return slave + kUnknownLatencyMs + kUsbFrameMs;
}

int64_t SilentIntervalUs(int32_t baud) {
    if (baud <= 0 || baud > kFixedTimingAbove) {
        return kFastLineSilentUs;
    }
    // 3.5 characters = 38.5 bits; in us, rounded up: ceil(38500000 / baud).
    constexpr int64_t kMicroBitsPerInterval = 7 * kBitsPerCharacter * 1000000 / 2;
    return (kMicroBitsPerInterval + baud - 1) / baud;
}

int64_t CharTimeUs(int32_t baud) {
    constexpr int64_t kMicroBitsPerChar = static_cast<int64_t>(kBitsPerCharacter) * 1000000;
    return baud <= 0 ? 0 : (kMicroBitsPerChar + baud - 1) / baud;
}

LineQuiet MakeLineQuiet(int32_t baud, int32_t turnaroundMs, bool silentInterval) {
    LineQuiet quiet;
    quiet.SilentInterval = silentInterval;
    quiet.SilentUs = SilentIntervalUs(baud);
    quiet.TurnaroundUs = static_cast<int64_t>(turnaroundMs > 0 ? turnaroundMs : 0) * kUsPerMs;
    return quiet;
}

void LineQuietHeard(LineQuiet *quiet, int64_t nowUs) {
    quiet->SilentUntilUs = std::max(quiet->SilentUntilUs, nowUs + quiet->SilentUs);
}

void LineQuietAnswered(LineQuiet *quiet, int64_t nowUs) { quiet->SilentUntilUs = nowUs + quiet->SilentUs; }

void LineQuietSent(LineQuiet *quiet, const uint8_t *frame, int32_t n, int64_t nowUs) {
    constexpr uint8_t kBroadcastStation = 0;
    LineQuietHeard(quiet, nowUs);
    if (n > 0 && frame[0] == kBroadcastStation) {
        quiet->TurnaroundUntilUs = std::max(quiet->TurnaroundUntilUs, nowUs + quiet->TurnaroundUs);
    }
}

int64_t LineQuietWaitUs(const LineQuiet &quiet, int64_t nowUs) {
    const int64_t until =
        quiet.SilentInterval ? std::max(quiet.SilentUntilUs, quiet.TurnaroundUntilUs) : quiet.TurnaroundUntilUs;
    return until > nowUs ? until - nowUs : 0;
}

void SerialKeepSilence(SerialPort *port) {
    int64_t now = NowUs();
    const int64_t wait = LineWaitUs(port, &now);
    if (wait > 0) {
        WaitForLine(port, now + wait, now);
    }
}

int32_t SerialWrite(SerialPort *port, const uint8_t *buffer, int32_t n) {
    // The transport waits for a free line itself where it can (and the trace
    // has nothing to show of the wait); else, or when bytes come meanwhile,
    // the port waits by reading them off, and the frame goes after that.
    int64_t now = NowUs();
    const int64_t wait = LineWaitUs(port, &now);
    int32_t sent = kLineNotFree;
    bool waitedByReading = true;
    if (port->Trace == nullptr) {
        sent = port->Transport->WriteRaw(port, buffer, n, wait);
        waitedByReading = sent == kLineNotFree;
    }
    if (waitedByReading) {
        if (wait > 0) {
            WaitForLine(port, now + wait, now);
        }
        if (port->Trace != nullptr) {
            SerialFlushTrace(port);
        }
        sent = port->Transport->WriteRaw(port, buffer, n, 0);
    }
    // The response time-out counts from the moment the request has left the
    // line: the transport's write returns once it has, or says how long it
    // still takes (and before its echo). A write that only queued the
    // request went as the line fell free, without a reading of the clock.
    const bool queued = sent > 0 && port->WriteWireUs > 0 && !waitedByReading;
    int64_t doneAt = (queued ? now + wait : NowUs()) + port->WriteWireUs;
    port->ReceivedCount = 0;
    port->TracedCount = 0;
    port->HeardUntimed = false;
    port->LastRest.Wanted = 0;
    if (sent >= kSentKept) {
        std::memcpy(port->Sent, buffer, kSentKept);
        port->SentCount = kSentKept;
    } else {
        port->SentCount = std::max(sent, 0);
        std::memcpy(port->Sent, buffer, static_cast<size_t>(port->SentCount));
    }
    if (sent > 0) {
        ++port->Requests;
    }
    bool echoed = true;
    if (port->Trace != nullptr || port->Echo) { // neither on the common path
        TraceSent(port, buffer, sent);
        if (port->Echo) {
            echoed = sent < n || TakeEcho(port, buffer, n);
            doneAt = NowUs();
            port->WriteWireUs = 0;
        }
    }
    LineQuietSent(&port->Quiet, buffer, sent, doneAt); // the frame, and its echo, have left
    port->Awaiting = true;
    port->WrittenAtUs = doneAt;
    port->DeadlineUs = port->WrittenAtUs + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    return echoed ? sent : 0;
}

void SerialFlushTrace(SerialPort *port) {
    if (port->Trace == nullptr || port->ReceivedCount == port->TracedCount) {
        return;
    }
    const int32_t from = std::min(port->TracedCount, kTraceCapacity);
    const int32_t kept = std::min(port->ReceivedCount, kTraceCapacity);
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX %3d:", static_cast<int>(port->ReceivedCount - port->TracedCount));
    PrintHex(port->Trace, port->Received + from, kept - from);
    if (kept < port->ReceivedCount) {
        std::fprintf(port->Trace, " ...");
    }
    if (port->Awaiting) {
        const double afterMs = static_cast<double>(port->FirstByteAtUs - port->WrittenAtUs) / kUsPerMs;
        std::fprintf(port->Trace, "  (first byte %.1f ms after the request)", afterMs);
    }
    std::fputc('\n', port->Trace);
    std::fflush(port->Trace);
    port->TracedCount = port->ReceivedCount;
}

void SerialTraceNote(SerialPort *port, const std::string &text) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "-- %s\n", text.c_str());
    std::fflush(port->Trace);
}

LinkSettings SerialLinkSettings(const SerialConfig &config, int32_t charTimeoutMs) {
    LinkSettings s{};
    s.PortNo = 0;
    s.BaudRate = config.BaudRate;
    s.DataBits = 8;
    s.Parity = static_cast<unsigned char>(config.Parity);
    s.StopBits = config.StopBits;
    s.ResponseTimeoutMs = config.ResponseTimeoutMs;
    s.CharTimeoutMs = charTimeoutMs;
    return s;
}

} // namespace host
