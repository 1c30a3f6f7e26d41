#include "serve.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bus.h"
#include "frame.h"
#include "mbrtu/line_timing.h"

namespace mbsim {
namespace {

constexpr int64_t kPseudoTerminalFloorUs = 2000;
constexpr int kPaceBitsPerChar = MBRTU_CHAR_BITS;
constexpr int kReadChunk = 512;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Session {
    const Line &line;
    Slave &slave;
    FaultPlan &plan;
    const Options &options;
    FILE *log;
    Counters &counters;
    int64_t startNs;
    int64_t charNs;        // one character at --baud when pacing
    int64_t silenceNs;     // the silent interval that ends a frame off the line
    int64_t paceSilenceNs; // the silent interval of a real line at --baud
    volatile std::sig_atomic_t &stop;
    const sigset_t *waiting; // the signal mask while waiting: the stop signals open
    bool hangUp = false;     // a hangup fault fired: the connection is to be closed
};

// Sleeps until `deadline`, or until a stop signal arrives.
void SleepUntil(const Session &s, int64_t deadline) {
    for (int64_t left; !s.stop && (left = deadline - NowNs()) > 0;) {
        const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ppoll(nullptr, 0, &ts, s.waiting);
    }
}

void LogFrame(const Session &s, const char *tag, const uint8_t *bytes, int count, const std::string &note) {
    if (s.log == nullptr) {
        return;
    }
    const double ms = static_cast<double>(NowNs() - s.startNs) / 1e6;
    std::fprintf(s.log, "%10.3f %s %s%s%s\n", ms, tag, FormatHex(bytes, count).c_str(), note.empty() ? "" : "  ",
                 note.c_str());
    std::fflush(s.log);
}

std::string DescribeFaults(unsigned fired) {
    std::string text;
    for (FaultKind kind :
         {FaultKind::kStray, FaultKind::kDrop, FaultKind::kCrc, FaultKind::kStation, FaultKind::kException,
          FaultKind::kSilence, FaultKind::kEcho, FaultKind::kHangup, FaultKind::kLate}) {
        if (fired & (1u << static_cast<unsigned>(kind))) {
            text += text.empty() ? "fault " : ",";
            text += FaultName(kind);
        }
    }
    return text;
}

const char *DescribeIgnored(Outcome outcome) {
    switch (outcome) {
    case Outcome::kBroadcast:
        return "broadcast, no answer";
    case Outcome::kNotForUs:
        return "other station, ignored";
    case Outcome::kSilent:
        return "listen only mode or diagnostics 04, no answer";
    default:
        return "bad frame, ignored";
    }
}

// The line is non-blocking, so a master that stops reading cannot keep
// mbsim in a write past a stop signal; the rest of the answer is dropped then.
bool WriteAll(const Session &s, const uint8_t *bytes, int count) {
    while (count > 0 && !s.stop) {
        const ssize_t n = write(s.line.fd, bytes, static_cast<size_t>(count));
        if (n > 0) {
            bytes += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{s.line.fd, POLLOUT, 0};
        if (ppoll(&pfd, 1, nullptr, s.waiting) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Each byte leaves when a line at --baud would have delivered it. `endNs`
// (may be null) receives when the last byte was due: the end of the answer
// on the line, whatever the scheduler did to the writes.
bool WritePaced(const Session &s, const uint8_t *bytes, int count, int64_t *endNs = nullptr) {
    const int64_t start = NowNs();
    if (endNs != nullptr) {
        *endNs = start + count * s.charNs;
    }
    int sent = 0;
    while (sent < count && !s.stop) {
        const int64_t now = NowNs();
        int due = static_cast<int>((now - start) / s.charNs);
        due = due > count ? count : due;
        if (due > sent) {
            if (!WriteAll(s, bytes + sent, due - sent))
                return false;
            sent = due;
        } else {
            SleepUntil(s, start + (sent + 1) * s.charNs);
        }
    }
    return true;
}

// A paced line also delivers the request at --baud from its first byte, and
// a standard slave sees its end only after the silent interval.
void WaitTurnaround(const Session &s, int requestLength, int64_t firstByteNs) {
    if (s.options.pace) {
        SleepUntil(s, firstByteNs + requestLength * s.charNs + s.paceSilenceNs);
    }
    if (s.options.delayMs > 0) {
        SleepUntil(s, NowNs() + static_cast<int64_t>(s.options.delayMs) * 1000000);
    }
}

// An adapter that hears itself: the request goes back as it came, or with
// the echo fault's byte inverted.
bool SendEcho(const Session &s, const uint8_t *frame, int length, bool corrupt) {
    if (!s.options.echo) {
        return true;
    }
    uint8_t echo[kMaxFrame];
    std::memcpy(echo, frame, static_cast<size_t>(length));
    if (corrupt) {
        CorruptEcho(s.plan, echo, length);
    }
    const bool ok = WriteAll(s, echo, length);
    LogFrame(s, "ec", echo, length, corrupt ? "fault echo" : "");
    return ok;
}

bool HandleFrame(Session &s, const uint8_t *frame, int length, int64_t firstByteNs) {
    ++s.counters.requests;
    LogFrame(s, "rx", frame, length, "");
    uint8_t response[kMaxFrame];
    const Reply reply = ServeFrame(s.slave, frame, length, response);
    if (reply.length == 0) {
        ++s.counters.ignored;
        LogFrame(s, "--", frame, 0, DescribeIgnored(reply.outcome));
        return SendEcho(s, frame, length, false);
    }
    uint8_t wire[kMaxFaultedFrame];
    const Faulted faulted = ApplyFaults(s.plan, response, reply.length, wire);
    if (!SendEcho(s, frame, length, (faulted.fired & FaultBit(FaultKind::kEcho)) != 0)) {
        return false;
    }
    if (faulted.fired & FaultBit(FaultKind::kHangup)) {
        s.hangUp = true;
        LogFrame(s, "--", wire, 0, DescribeFaults(faulted.fired) + ", connection closed");
        return true;
    }
    WaitTurnaround(s, length, firstByteNs);
    SleepUntil(s, NowNs() + static_cast<int64_t>(faulted.lateMs) * 1000000);
    const std::string note = DescribeFaults(faulted.fired);
    if (faulted.length == 0) {
        LogFrame(s, "--", wire, 0, note);
        return true;
    }
    const bool ok = s.options.pace ? WritePaced(s, wire, faulted.length) : WriteAll(s, wire, faulted.length);
    ++s.counters.responses;
    LogFrame(s, "tx", wire, faulted.length, note);
    return ok;
}

// Feeds a chunk read off the line and answers every request it completes;
// a chunk may hold the end of one request and the start of the next.
bool TakeRequests(Session &s, Receiver &rx, const uint8_t *chunk, int count, int64_t &firstByteNs) {
    uint8_t frame[kMaxFrame];
    for (int offset = 0; offset < count;) {
        const int room = kMaxFrame - rx.length;
        const int piece = room > 0 && room < count - offset ? room : count - offset;
        AcceptBytes(rx, chunk + offset, piece);
        offset += piece;
        for (int length; !s.hangUp && (length = TakeFramedRequest(rx, frame)) > 0;) {
            if (!HandleFrame(s, frame, length, firstByteNs))
                return false;
            firstByteNs = NowNs();
        }
    }
    return true;
}

int WaitTimeoutMs(const Receiver &rx, int64_t lastByteNs, int64_t silenceNs) {
    if (rx.length == 0) {
        return -1;
    }
    const int64_t left = lastByteNs + silenceNs - NowNs();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

// --- paced mode: the bus as its stations hear it -----------------------------

// An answer waiting for its time on the bus.
struct Pending {
    int64_t dueNs;
    int length;
    uint8_t bytes[kMaxFaultedFrame];
    std::string note;
};

struct BusSession {
    Session &s;
    Bus bus;
    std::vector<Pending> pending; // in the order they fall due
};

std::string DescribeDrop(const BusFrame &frame) {
    const long long gapUs = frame.gapNs / 1000;
    return "follows bus traffic by " + std::to_string(gapUs) + " us, less than the silent interval: heard as its " +
           "tail and dropped by every station";
}

void Schedule(BusSession &b, const Pending &answer) {
    auto at = std::upper_bound(b.pending.begin(), b.pending.end(), answer.dueNs,
                               [](int64_t due, const Pending &p) { return due < p.dueNs; });
    b.pending.insert(at, answer);
}

// A frame the stations heard: dropped, ignored, or answered in its turn.
// With --echo the master's adapter hears the frame itself as it ends.
bool HandleBusFrame(BusSession &b, const BusFrame &frame) {
    Session &s = b.s;
    ++s.counters.requests;
    LogFrame(s, "rx", frame.bytes, frame.length, "");
    if (frame.dropped) {
        ++s.counters.ignored;
        LogFrame(s, "--", frame.bytes, 0, DescribeDrop(frame));
        return SendEcho(s, frame.bytes, frame.length, false);
    }
    uint8_t response[kMaxFrame];
    const Reply reply = ServeFrame(s.slave, frame.bytes, frame.length, response);
    if (reply.length == 0) {
        ++s.counters.ignored;
        LogFrame(s, "--", frame.bytes, 0, DescribeIgnored(reply.outcome));
        return SendEcho(s, frame.bytes, frame.length, false);
    }
    Pending answer{};
    const Faulted faulted = ApplyFaults(s.plan, response, reply.length, answer.bytes);
    answer.note = DescribeFaults(faulted.fired);
    if (!SendEcho(s, frame.bytes, frame.length, (faulted.fired & FaultBit(FaultKind::kEcho)) != 0)) {
        return false;
    }
    if (faulted.length == 0) {
        LogFrame(s, "--", answer.bytes, 0, answer.note);
        return true;
    }
    answer.length = faulted.length;
    answer.dueNs = BusAnswerAt(b.bus, frame) + (static_cast<int64_t>(s.options.delayMs) + faulted.lateMs) * 1000000;
    Schedule(b, answer);
    return true;
}

// Sends the answers whose time has come; each occupies the bus while it goes.
bool SendDue(BusSession &b) {
    while (!b.pending.empty() && b.pending.front().dueNs <= NowNs() && !b.s.stop) {
        const Pending answer = b.pending.front();
        b.pending.erase(b.pending.begin());
        int64_t endNs = 0;
        const bool ok = WritePaced(b.s, answer.bytes, answer.length, &endNs);
        BusSent(b.bus, endNs);
        ++b.s.counters.responses;
        LogFrame(b.s, "tx", answer.bytes, answer.length, answer.note);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The next moment something is due: a frame's end or an answer; -1 for none.
int64_t NextDueNs(const BusSession &b) {
    int64_t due = BusFrameDeadline(b.bus);
    if (!b.pending.empty() && (due < 0 || b.pending.front().dueNs < due)) {
        due = b.pending.front().dueNs;
    }
    return due;
}

int ServeBus(Session &s) {
    BusSession b{s, Bus{}, {}};
    b.bus.timing = MakeBusTiming(s.options.baud, s.options.strict);
    BusFrame frame;
    while (!s.stop) {
        const int64_t due = NextDueNs(b);
        const int64_t left = due < 0 ? -1 : std::max<int64_t>(due - NowNs(), 0);
        const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd pfd{s.line.fd, POLLIN, 0};
        const int ready = ppoll(&pfd, 1, left < 0 ? nullptr : &timeout, s.waiting);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (pfd.revents & (POLLERR | POLLNVAL)))
            return kServeFailed;
        if (ready > 0) {
            uint8_t chunk[kReadChunk];
            const ssize_t n = read(s.line.fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return kServeFailed;
            if (BusHear(b.bus, chunk, static_cast<int>(n), NowNs(), frame) && !HandleBusFrame(b, frame))
                return kServeFailed;
        }
        if (BusTakeFrame(b.bus, NowNs(), frame) && !HandleBusFrame(b, frame))
            return kServeFailed;
        if (!SendDue(b))
            return kServeFailed;
    }
    return kServeStopped;
}

} // namespace

int Serve(const Line &line, Slave &slave, FaultPlan &plan, const Options &options, FILE *log,
          volatile std::sig_atomic_t &stop, Counters &counters) {
    prctl(PR_SET_TIMERSLACK, 1UL); // pacing wants sleeps to the microsecond
    // A TCP connection, like a pseudo-terminal, delivers in bursts.
    const bool bursty = line.pseudo || line.network;
    const int64_t floorUs = bursty ? kPseudoTerminalFloorUs : 0;
    const sigset_t waiting = BlockStopSignals();
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);

    const int bitsPerChar = bursty ? kPaceBitsPerChar : BitsPerChar(options);
    Session s{line,
              slave,
              plan,
              options,
              log,
              counters,
              NowNs(),
              static_cast<int64_t>(kPaceBitsPerChar) * 1000000000 / options.baud,
              SilentIntervalUs(options.baud, bitsPerChar, floorUs) * 1000,
              SilentIntervalUs(options.baud, kPaceBitsPerChar, 0) * 1000,
              stop,
              &waiting};

    // A serial line at --pace is a bus; a TCP connection keeps the plain
    // pacing below.
    if (options.pace && !line.network) {
        return ServeBus(s);
    }
    Receiver rx;
    uint8_t frame[kMaxFrame];
    int64_t firstByteNs = 0;
    int64_t lastByteNs = 0;
    const int closed = line.network ? kServeClosed : kServeFailed;
    while (!stop && !s.hangUp) {
        const int timeoutMs = WaitTimeoutMs(rx, lastByteNs, s.silenceNs);
        timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
        pollfd pfd{line.fd, POLLIN, 0};
        const int ready = ppoll(&pfd, 1, timeoutMs < 0 ? nullptr : &timeout, &waiting);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (pfd.revents & POLLNVAL))
            return kServeFailed;
        if (pfd.revents & POLLERR)
            return closed;
        if (ready == 0) {
            const int length = TakeOnSilence(rx, frame);
            if (length > 0 && !HandleFrame(s, frame, length, firstByteNs))
                return closed;
            continue;
        }
        uint8_t chunk[kReadChunk];
        const ssize_t n = read(line.fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return closed;
        lastByteNs = NowNs();
        if (rx.length == 0)
            firstByteNs = lastByteNs;
        if (!TakeRequests(s, rx, chunk, static_cast<int>(n), firstByteNs))
            return closed;
    }
    return s.hangUp ? kServeClosed : kServeStopped;
}

} // namespace mbsim
