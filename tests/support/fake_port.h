// A scripted CommPort for unit tests. It records every call the driver makes
// (Prepare, SetBusy, each write with its bytes, each read with its size and
// settings pointer, each purge and pause) and answers from a script: each
// write releases the next scripted reply into the input queue, which reads
// then drain. A read that finds fewer bytes than it asks for returns what is
// there (a short read); one that finds none returns 0 (a time-out). A purge of
// the receive queue drops what is left, as on a real line.
//
// Time is simulated: a read that finds nothing waits its time-out on the
// port's clock (a read with the settings pointer the response time-out, one
// without the inter-character time-out), and a pause advances the clock by
// its length. A reply may be scripted to arrive some milliseconds after the
// write it answers; a read that is waiting when it arrives takes it.
// Replies that are due at the same time arrive in the order of the writes.
//
// Once the script is set up the port does not allocate, so allocation counts
// taken around a driver call see only the driver.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mbrtu/host.h"
#include "seams/platform_hooks.h"

namespace fake {

enum class Ev { Prepare, SetBusy, Write, Read, Purge, Sleep };

struct Event {
    Ev kind;
    int32_t arg;       // Prepare/SetBusy argument, bytes asked for, purge flags, pause ms
    int32_t result;    // what the call returned
    bool withSettings; // read/write called with the LinkSettings pointer
    int32_t len;       // bytes written or read
    std::array<uint8_t, 272> bytes;
};

// Computes a reply to `request` into `reply` (capacity `cap`); returns its
// length, or -1 for no reply.
using Responder = int32_t (*)(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap);

class FakePort {
public:
    FakePort();
    ~FakePort();
    FakePort(const FakePort &) = delete;
    FakePort &operator=(const FakePort &) = delete;

    CommPort *port() { return &port_; }

    // The next write is answered with these bytes (given as is: add a CRC with
    // Frame() below when the test wants a valid one).
    void Reply(const std::vector<uint8_t> &bytes);
    // The next write is answered `ms` after it was written, or after the
    // previous late reply has arrived if that is later (a slave serves one
    // request at a time).
    void ReplyAfter(int32_t ms, const std::vector<uint8_t> &bytes);
    // The next write gets no answer.
    void Silence();
    // Answers writes that the script does not cover.
    void SetResponder(Responder fn, void *ctx);
    // Bytes waiting before any write (line noise).
    void Preload(const std::vector<uint8_t> &bytes);
    // From now on every read finds as many `byte`s as it asks for: a slave
    // that never stops sending.
    void Chatter(uint8_t byte) {
        chatter_ = true;
        chatterByte_ = byte;
    }
    // The next write reports `sent` bytes instead of all of them.
    void ShortWrite(int32_t sent);

    const std::vector<Event> &Events() const { return events_; }
    std::vector<std::vector<uint8_t>> Writes() const;
    int Count(Ev kind) const;
    // Compact sequence, e.g. "P0 B1 W R1+ R24 S5 Z8 Z4 B0" (R1+ is a read
    // with the settings pointer, Z a purge with its flags, S a pause).
    std::string Trace() const;
    void ClearLog() { events_.clear(); }

    // The simulated clock, and the time-outs reads wait when nothing comes.
    int64_t NowMs() const { return clockMs_; }
    void SetTimeouts(int32_t responseMs, int32_t charMs) {
        responseTimeoutMs_ = responseMs;
        charTimeoutMs_ = charMs;
    }

private:
    static int32_t MBRTU_CALL OnPrepare(CommPort *port, int32_t arg);
    static int32_t MBRTU_CALL OnSetBusy(CommPort *port, int32_t flag);
    static int32_t MBRTU_CALL OnRead(CommPort *port, const LinkSettings *settings, uint8_t *buf, int32_t n);
    static int32_t MBRTU_CALL OnWrite(CommPort *port, const LinkSettings *settings, const uint8_t *buf, int32_t n);
    static void OnSleep(uint32_t ms);
    static void OnPurge(intptr_t handle, uint32_t flags);

    void Log(Ev kind, int32_t arg, int32_t result, bool withSettings, const uint8_t *bytes, int32_t len);
    void Feed(const uint8_t *bytes, int32_t len);
    // Feeds the late replies due by `untilMs`; true when one was.
    bool ReleaseDue(int64_t untilMs);
    int64_t EarliestDue() const;

    struct Step {
        bool silent;
        std::vector<uint8_t> bytes;
        int32_t delayMs = 0;
    };
    struct Pending {
        int64_t dueMs;
        size_t step;
    };

    CommPort port_;
    std::vector<Event> events_;
    std::vector<Step> script_;
    size_t next_ = 0;
    Responder responder_ = nullptr;
    void *responderCtx_ = nullptr;
    int32_t shortWrite_ = -1;
    bool chatter_ = false;
    uint8_t chatterByte_ = 0;
    std::array<uint8_t, 8192> input_{};
    int32_t inHead_ = 0;
    int32_t inTail_ = 0;
    int64_t clockMs_ = 0;
    int32_t responseTimeoutMs_ = 50;
    int32_t charTimeoutMs_ = 5;
    std::array<Pending, 64> pending_{};
    size_t pendingCount_ = 0;
    int64_t lastDueMs_ = 0;
    PlatformHooks saved_{};
};

// bytes + their Modbus CRC (low byte first).
std::vector<uint8_t> Frame(std::vector<uint8_t> bytes);

// "01 03 00 64" -> bytes.
std::vector<uint8_t> Hex(const std::string &text);
std::string ToHex(const std::vector<uint8_t> &bytes);

// A connection wired to `port`, marked initialised, with `map` as its
// register map (may be null for tests that never reach it).
struct TestConn {
    PlcConn conn{};
    explicit TestConn(FakePort &port, RegMap *map, int32_t baud = 9600, int32_t retries = 3);
};

} // namespace fake
