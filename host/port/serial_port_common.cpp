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

namespace host {
namespace serial_detail {

int64_t NowUs() {
#ifdef _WIN32
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
#else
    // The clock steady_clock reads, without its wrapper.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
#endif
}

int32_t MsUntil(int64_t deadlineUs) {
    const int64_t left = deadlineUs - NowUs();
    return left <= 0 ? 0 : static_cast<int32_t>((left + kUsPerMs - 1) / kUsPerMs);
}

} // namespace serial_detail

namespace {

using namespace serial_detail;

constexpr int32_t kStaleChunk = 64;
constexpr int kMaxStaleChunks = 16;
constexpr int64_t kFastLineSilentUs = 1750;  // t3.5 above 19200 bit/s
constexpr int32_t kFixedTimingAbove = 19200; // bit/s

SerialPort *PortOf(CommPort *port) { return reinterpret_cast<SerialPort *>(port); }

void PrintHex(FILE *out, const uint8_t *bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        std::fprintf(out, " %02X", bytes[i]);
    }
}

void RecordReceived(SerialPort *port, const uint8_t *bytes, int32_t n) {
    if (n <= 0) {
        return;
    }
    const int32_t count = port->ReceivedCount;
    if (count == 0 && port->Trace != nullptr) {
        port->FirstByteAtUs = NowUs();
    }
    if (count < kTraceCapacity) {
        const int32_t kept = std::min(kTraceCapacity - count, n);
        if (kept == 1) {
            port->Received[count] = bytes[0]; // the hunt's single bytes
        } else {
            std::memcpy(port->Received + count, bytes, static_cast<size_t>(kept));
        }
    }
    // A slave that only listens writes no request to start the count anew.
    port->ReceivedCount = n > INT32_MAX - count ? INT32_MAX : count + n;
}

// Bytes heard and not yet on the clock get the time now.
void TimeWhatWasHeard(SerialPort *port) {
    if (port->HeardUntimed) {
        port->HeardUntimed = false;
        LineQuietHeard(&port->Quiet, NowUs());
    }
}

// Reads off what has arrived and is still unread, without waiting: it is on
// the trace and counts as heard now, since when it came is not known. A
// platform that cannot look without waiting reads nothing here.
void ReadOffPending(SerialPort *port) {
    uint8_t stale[kStaleChunk];
    for (int i = 0; i < kMaxStaleChunks; ++i) {
        const int32_t got = port->Transport->ReadRaw(port, stale, kStaleChunk, kNoWaitUs, kClockUnread);
        if (got <= 0) {
            return;
        }
        RecordReceived(port, stale, got); // on the trace, but no answer to count
        port->HeardUntimed = false;
        LineQuietHeard(&port->Quiet, NowUs());
    }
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

int32_t MBRTU_CALL OnPrepare(CommPort *commPort, int32_t) {
    SerialPort *port = PortOf(commPort);
    port->CallProblem.clear();
    // Drops a late answer to an earlier call before the new call's first
    // request, so it cannot pass for the new response. What is already
    // there is read off first where the platform allows it, so that the
    // silent interval counts from it. A line that went down is brought up
    // again after that.
    ReadOffPending(port);
    port->Transport->PurgeInput(port);
    if (port->Transport->Restore != nullptr) {
        port->Transport->Restore(port);
    }
    port->JustPrepared = true;
    return 1;
}

int32_t MBRTU_CALL OnSetBusy(CommPort *, int32_t) { return 1; }

// The deadline for the first byte of a read of the driver's (the header
// gives the rules). The first byte of a response right after its request
// needs no clock: the request left at WrittenAtUs, the last reading of the
// clock, and nothing has waited since (*nowUs becomes it).
int64_t FirstByteDeadlineUs(SerialPort *port, bool hunting, int64_t *nowUs) {
    const int64_t charUs = static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs;
    if (hunting && port->Awaiting && port->ReceivedCount == 0) {
        *nowUs = port->WrittenAtUs;
        return std::max(port->DeadlineUs, port->WrittenAtUs + charUs);
    }
    const int64_t now = NowUs();
    *nowUs = now;
    if (!hunting) {
        return now + charUs;
    }
    if (!port->Awaiting) {
        return now + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    }
    return std::max(port->DeadlineUs, now + charUs);
}

// Up to n bytes: the first by `firstDeadlineUs` (computed only when it is
// needed: the rest of a response has mostly arrived with its first byte),
// each further chunk within gapTimeoutMs of the one before. The time the
// last byte was heard goes on the clock at the end, or, for the hunt's single
// bytes, with the rest of the response.
int32_t ReadForDriver(SerialPort *port, uint8_t *buffer, int32_t n, bool hunting) {
    int32_t got = 0;
    if (!hunting) {
        got = port->Transport->ReadRaw(port, buffer, n, kNoWaitUs, kClockUnread);
        if (got < 0) {
            return -1;
        }
    }
    if (got < n) {
        const int64_t gapUs = static_cast<int64_t>(port->CharTimeoutMs) * kUsPerMs;
        int64_t now = kClockUnread;
        int64_t deadline = 0;
        if (got > 0) {
            now = NowUs();
            deadline = now + gapUs;
        } else {
            deadline = FirstByteDeadlineUs(port, hunting, &now);
        }
        while (got < n) {
            const int32_t r = port->Transport->ReadRaw(port, buffer + got, n - got, deadline, now);
            if (r == 0) {
                break;
            }
            if (r < 0) {
                if (got == 0) {
                    return -1;
                }
                break;
            }
            got += r;
            if (got < n) {
                now = NowUs();
                deadline = now + gapUs;
            }
        }
    }
    if (got > 0) {
        RecordReceived(port, buffer, got);
        port->BytesReceived += static_cast<uint64_t>(got);
        port->HeardUntimed = true;
        if (!hunting) {
            TimeWhatWasHeard(port);
        }
    }
    return got;
}

int32_t MBRTU_CALL OnReadBytes(CommPort *commPort, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    SerialPort *port = PortOf(commPort);
    const bool hunting = settings != nullptr;
    const int32_t got = ReadForDriver(port, buffer, n, hunting);
    if (!hunting) {
        if (port->Awaiting && port->ReceivedCount == 0) {
            TraceSilence(port);
        }
        if (port->Trace != nullptr) {
            SerialFlushTrace(port);
        }
        port->Awaiting = false;
    }
    return got;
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
    port->CharTimeoutMs = config.CharTimeoutMs > 0 ? config.CharTimeoutMs : CharTimeoutForBaud(config.BaudRate);
    port->Trace = config.Trace;
    port->Quiet = MakeLineQuiet(config.BaudRate, config.TurnaroundMs, config.SilentInterval);
    port->Awaiting = false;
    port->ReceivedCount = 0;
    port->TracedCount = 0;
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

int64_t SilentIntervalUs(int32_t baud) {
    if (baud <= 0 || baud > kFixedTimingAbove) {
        return kFastLineSilentUs;
    }
    // 3.5 characters = 38.5 bits; in us, rounded up: ceil(38500000 / baud).
    constexpr int64_t kMicroBitsPerInterval = 7 * kBitsPerCharacter * 1000000 / 2;
    return (kMicroBitsPerInterval + baud - 1) / baud;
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

void LineQuietSent(LineQuiet *quiet, const uint8_t *frame, int32_t n, int64_t nowUs) {
    constexpr uint8_t kBroadcastStation = 0;
    LineQuietHeard(quiet, nowUs);
    if (n > 0 && frame[0] == kBroadcastStation) {
        quiet->TurnaroundUntilUs = std::max(quiet->TurnaroundUntilUs, nowUs + quiet->TurnaroundUs);
    }
}

int64_t LineQuietWaitUs(const LineQuiet &quiet, int64_t nowUs) {
    const int64_t silent = quiet.SilentInterval ? quiet.SilentUntilUs - nowUs : 0;
    return std::max<int64_t>({silent, quiet.TurnaroundUntilUs - nowUs, 0});
}

void SerialKeepSilence(SerialPort *port) {
    // Right after the call was prepared, what had arrived was read off there.
    if (!port->JustPrepared) {
        ReadOffPending(port);
    }
    port->JustPrepared = false;
    int64_t now = NowUs();
    if (port->HeardUntimed) { // bytes heard and not yet on the clock: now
        port->HeardUntimed = false;
        LineQuietHeard(&port->Quiet, now);
    }
    int64_t wait = LineQuietWaitUs(port->Quiet, now);
    if (wait <= 0) {
        return;
    }
    const int64_t giveUpUs = now + wait + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    for (; wait > 0; wait = LineQuietWaitUs(port->Quiet, now)) {
        if (now >= giveUpUs) {
            return; // the line never fell silent; the request goes out all the same
        }
        uint8_t stale[kStaleChunk];
        const int32_t got = port->Transport->ReadRaw(port, stale, kStaleChunk, std::min(now + wait, giveUpUs), now);
        if (got <= 0) {
            return; // the wait passed in silence, or the line is down
        }
        RecordReceived(port, stale, got);
        now = NowUs();
        LineQuietHeard(&port->Quiet, now);
    }
}

int32_t SerialWrite(SerialPort *port, const uint8_t *buffer, int32_t n) {
    SerialKeepSilence(port);
    if (port->Trace != nullptr) {
        SerialFlushTrace(port);
    }
    // The response time-out counts from the moment the request has left:
    // the transport's write returns once it has (and before its echo).
    const int32_t sent = port->Transport->WriteRaw(port, buffer, n);
    const int64_t leftAt = NowUs();
    TraceSent(port, buffer, sent);
    port->ReceivedCount = 0;
    port->TracedCount = 0;
    port->HeardUntimed = false;
    port->SentCount = std::min(sent, kTraceCapacity);
    std::memcpy(port->Sent, buffer, static_cast<size_t>(port->SentCount));
    if (sent > 0) {
        ++port->Requests;
    }
    const bool echoed = !port->Echo || sent < n || TakeEcho(port, buffer, n);
    const int64_t doneAt = port->Echo ? NowUs() : leftAt;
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
