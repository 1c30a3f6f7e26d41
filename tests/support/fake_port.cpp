/*
 * Plays the far end of a serial line for the driver under test, on a simulated clock. The static
 * callbacks find their object through one global pointer, set by the constructor and cleared by
 * the destructor. A write takes the next script step, or asks the responder once the script has
 * run out, and its answer goes into the input queue or into a list of late replies. Reads and
 * purges first move the late replies that are due into that queue. The calls are logged in the
 * order they happen, and the text helpers at the end build and print frames.
 */
#include "fake_port.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "rtu/rtu.h"

namespace fake {

namespace {

constexpr size_t kEventCapacity = 1 << 14;
// The sleep and purge hooks receive no object to work on, so the callbacks share this pointer. It
// is non-null exactly while a port exists, and a callback made outside that time would dereference
// null.
FakePort *g_current = nullptr;

} // namespace

FakePort::FakePort() {
    if (g_current != nullptr) {
        // Thrown before anything is installed, so the port that already exists keeps its hooks and
        // its place in g_current.
        throw std::logic_error("one FakePort at a time");
    }
    g_current = this;
    port_.Handle = -1;
    port_.Prepare = &OnPrepare;
    port_.SetBusy = &OnSetBusy;
    port_.ReadBytes = &OnRead;
    port_.WriteBytes = &OnWrite;
    // Reserved up front so that Log never has to allocate; ClearLog empties the vector but keeps
    // this capacity.
    events_.reserve(kEventCapacity);
    saved_ = MB_SetPlatformHooks(PlatformHooks{&OnSleep, &OnPurge});
}

FakePort::~FakePort() {
    // The earlier hooks go back first, while g_current is still set, so the installed hooks never
    // point at callbacks without a port.
    MB_SetPlatformHooks(saved_);
    g_current = nullptr;
}

void FakePort::Reply(const std::vector<uint8_t> &bytes) { script_.push_back(Step{false, bytes}); }

void FakePort::ReplyAfter(int32_t ms, const std::vector<uint8_t> &bytes) { script_.push_back(Step{false, bytes, ms}); }

// A silent step still uses up one write, which keeps later replies lined up with the writes they
// answer.
void FakePort::Silence() { script_.push_back(Step{true, {}}); }

void FakePort::SetResponder(Responder fn, void *ctx) {
    responder_ = fn;
    responderCtx_ = ctx;
}

void FakePort::Preload(const std::vector<uint8_t> &bytes) { Feed(bytes.data(), static_cast<int32_t>(bytes.size())); }

// Applies to one write, after which OnWrite resets it to -1, the value for no override.
void FakePort::ShortWrite(int32_t sent) { shortWrite_ = sent; }

// Takes e.len, the bytes kept in the log, so a write longer than the event's 272-byte array comes
// back cut to its first 272. A short write appears with the bytes offered, not just those reported
// as sent.
std::vector<std::vector<uint8_t>> FakePort::Writes() const {
    std::vector<std::vector<uint8_t>> out;
    for (const Event &e : events_) {
        if (e.kind == Ev::Write) {
            out.emplace_back(e.bytes.begin(), e.bytes.begin() + e.len);
        }
    }
    return out;
}

int FakePort::Count(Ev kind) const {
    int n = 0;
    for (const Event &e : events_) {
        n += e.kind == kind ? 1 : 0;
    }
    return n;
}

// Reads show the size asked for, not what arrived: a read of 24 that got 5 is still R24. Look at
// the event's result for the outcome.
std::string FakePort::Trace() const {
    std::string out;
    char item[32];
    for (const Event &e : events_) {
        switch (e.kind) {
        case Ev::Prepare:
            std::snprintf(item, sizeof item, "P%d", e.arg);
            break;
        case Ev::SetBusy:
            std::snprintf(item, sizeof item, "B%d", e.arg);
            break;
        case Ev::Write:
            std::snprintf(item, sizeof item, "W");
            break;
        case Ev::Read:
            std::snprintf(item, sizeof item, "R%d%s", e.arg, e.withSettings ? "+" : "");
            break;
        case Ev::Purge:
            std::snprintf(item, sizeof item, "Z%d", e.arg);
            break;
        case Ev::Sleep:
            std::snprintf(item, sizeof item, "S%d", e.arg);
            break;
        }
        if (!out.empty()) {
            out += ' ';
        }
        out += item;
    }
    return out;
}

void FakePort::Log(Ev kind, int32_t arg, int32_t result, bool withSettings, const uint8_t *bytes, int32_t len) {
    if (events_.size() >= kEventCapacity) {
        return; // never grow: growing would allocate inside the driver's call
    }
    Event e{};
    e.kind = kind;
    e.arg = arg;
    e.result = result;
    e.withSettings = withSettings;
    e.len = 0;
    if (bytes != nullptr && len > 0) {
        // Only the stored copy is clipped. A 300-byte write keeps arg 300 but len 272.
        e.len = len < static_cast<int32_t>(e.bytes.size()) ? len : static_cast<int32_t>(e.bytes.size());
        std::memcpy(e.bytes.data(), bytes, static_cast<size_t>(e.len));
    }
    events_.push_back(e);
}

// The queue is a flat array, not a ring: space before inHead_ is reused only once everything has
// been read and both indexes return to 0. Bytes beyond the end are dropped, so with unread data
// and inTail_ at 8190, a feed of 5 keeps 2.
void FakePort::Feed(const uint8_t *bytes, int32_t len) {
    if (inHead_ == inTail_) {
        inHead_ = inTail_ = 0;
    }
    const int32_t room = static_cast<int32_t>(input_.size()) - inTail_;
    const int32_t n = len < room ? len : room;
    if (n > 0) {
        std::memcpy(input_.data() + inTail_, bytes, static_cast<size_t>(n));
        inTail_ += n;
    }
}

int64_t FakePort::EarliestDue() const {
    // With nothing pending this stays at the maximum, so the std::min in OnRead picks the
    // time-out.
    int64_t earliest = INT64_MAX;
    for (size_t i = 0; i < pendingCount_; ++i) {
        earliest = std::min(earliest, pending_[i].dueMs);
    }
    return earliest;
}

bool FakePort::ReleaseDue(int64_t untilMs) {
    // Earliest first, so that replies meet the line in the order they left.
    bool released = false;
    for (;;) {
        // pendingCount_ is one past the last valid index and stands for nothing found yet.
        size_t first = pendingCount_;
        for (size_t i = 0; i < pendingCount_; ++i) {
            if (pending_[i].dueMs <= untilMs && (first == pendingCount_ || pending_[i].dueMs < pending_[first].dueMs)) {
                first = i;
            }
        }
        if (first == pendingCount_) {
            return released;
        }
        const Step &step = script_[pending_[first].step];
        // Moves the clock up to the arrival time, but never back for a reply that was already due.
        clockMs_ = std::max(clockMs_, pending_[first].dueMs);
        Feed(step.bytes.data(), static_cast<int32_t>(step.bytes.size()));
        pending_[first] = pending_[--pendingCount_];
        released = true;
    }
}

int32_t FakePort::OnPrepare(CommPort *, int32_t arg) {
    g_current->Log(Ev::Prepare, arg, 1, false, nullptr, 0);
    return 1;
}

int32_t FakePort::OnSetBusy(CommPort *, int32_t flag) {
    g_current->Log(Ev::SetBusy, flag, 1, false, nullptr, 0);
    return 1;
}

int32_t FakePort::OnRead(CommPort *, const LinkSettings *settings, uint8_t *buf, int32_t n) {
    FakePort &self = *g_current;
    // Chatter comes ahead of the queue and the late replies, and leaves the clock where it is.
    if (self.chatter_ && n > 0) {
        std::memset(buf, self.chatterByte_, static_cast<size_t>(n));
        self.Log(Ev::Read, n, n, settings != nullptr, buf, n);
        return n;
    }
    // Replies that fell due during a pause must enter the queue before it is judged empty, or the
    // read would wait for data already there.
    self.ReleaseDue(self.clockMs_);
    if (self.inTail_ == self.inHead_) {
        const int64_t waitUntil = self.clockMs_ + (settings != nullptr ? self.responseTimeoutMs_ : self.charTimeoutMs_);
        // Waits until the time-out or the next arrival, whichever is first. At clock 100 with a 50
        // ms time-out, a reply due at 120 is read at 120; one due at 170 leaves the clock at 150
        // and the read returns 0. A queue holding even one byte skips the wait.
        self.clockMs_ = std::min(waitUntil, self.EarliestDue());
        self.ReleaseDue(self.clockMs_);
    }
    const int32_t avail = self.inTail_ - self.inHead_;
    const int32_t got = n < avail ? n : avail;
    if (got > 0) {
        std::memcpy(buf, self.input_.data() + self.inHead_, static_cast<size_t>(got));
        self.inHead_ += got;
    }
    self.Log(Ev::Read, n, got, settings != nullptr, buf, got > 0 ? got : 0);
    return got;
}

int32_t FakePort::OnWrite(CommPort *, const LinkSettings *settings, const uint8_t *buf, int32_t n) {
    FakePort &self = *g_current;
    int32_t sent = n;
    if (self.shortWrite_ >= 0) {
        sent = self.shortWrite_;
        self.shortWrite_ = -1;
    }
    // Logged before any answer is prepared, with the whole request even when fewer bytes are
    // reported sent; result holds the reported count.
    self.Log(Ev::Write, n, sent, settings != nullptr, buf, n);
    if (sent < n) {
        // An incomplete request gets no answer: the script step stays for the next write and the
        // responder is not asked.
        return sent;
    }
    if (self.next_ < self.script_.size()) {
        const size_t index = self.next_++;
        const Step &step = self.script_[index];
        // One answer at a time, as a slave serves its requests: a reply waits
        // for the one before it to have left.
        if (!step.silent && (step.delayMs > 0 || self.pendingCount_ > 0) && self.pendingCount_ < self.pending_.size()) {
            // Two ReplyAfter(10) steps written at time 0 fall due at 10 and 20, because the second
            // starts from the first one's due time.
            self.lastDueMs_ = std::max(self.clockMs_, self.lastDueMs_) + step.delayMs;
            // Stores the step's index, which stays valid if the script vector grows and moves.
            self.pending_[self.pendingCount_++] = Pending{self.lastDueMs_, index};
        } else if (!step.silent) {
            self.Feed(step.bytes.data(), static_cast<int32_t>(step.bytes.size()));
        }
    } else if (self.responder_ != nullptr) {
        // A stack buffer, so that answering does not allocate during the driver's call.
        uint8_t reply[1024];
        const int32_t len = self.responder_(self.responderCtx_, buf, n, reply, static_cast<int32_t>(sizeof reply));
        if (len > 0) {
            self.Feed(reply, len);
        }
    }
    return sent;
}

void FakePort::OnSleep(uint32_t ms) {
    // Only time moves here; replies that fall due meanwhile are picked up by the next read or
    // purge.
    g_current->clockMs_ += ms;
    g_current->Log(Ev::Sleep, static_cast<int32_t>(ms), 0, false, nullptr, 0);
}

void FakePort::OnPurge(intptr_t, uint32_t flags) {
    FakePort &self = *g_current;
    // Replies due by now must be in the queue before it is cleared, or they would survive the
    // purge. Those due later stay pending and still arrive.
    self.ReleaseDue(self.clockMs_);
    if ((flags & kPurgeRxClear) != 0) {
        self.inHead_ = self.inTail_ = 0;
    }
    self.Log(Ev::Purge, static_cast<int32_t>(flags), 0, false, nullptr, 0);
}

std::vector<uint8_t> Frame(std::vector<uint8_t> bytes) {
    // Computed before the push_backs, so it covers the payload alone. A value of 0x1234 is
    // appended as 34 12.
    const uint16_t crc = MB_Crc16(bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // Any character that is not a hex digit ends the current byte, and a lone digit counts as
        // a whole byte: "1 2" gives 01 02. Digits without separators pair from the left, so "123"
        // gives 12 03.
        if (d < 0) {
            if (digits > 0)
                out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
            continue;
        }
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    if (digits > 0)
        out.push_back(static_cast<uint8_t>(value));
    return out;
}

// Writes upper-case pairs with single spaces, which Hex reads back to the same bytes.
std::string ToHex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char item[4];
    for (uint8_t b : bytes) {
        std::snprintf(item, sizeof item, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += item;
    }
    return out;
}

// Keeps the addresses of the port's CommPort and of the map, so both must outlive the connection's
// use.
TestConn::TestConn(FakePort &port, RegMap *map, int32_t baud, int32_t retries) {
    conn.DefaultStation = 1;
    conn.Port = port.port();
    conn.LinkSettings.BaudRate = baud;
    conn.RetryLimit = retries;
    conn.Initialised = 1;
    conn.Map = map;
}

} // namespace fake
