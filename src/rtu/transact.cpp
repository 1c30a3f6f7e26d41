// One request/response exchange on the serial line, with the master's
// resend policy: a short response and a bad frame are counted apart, each
// against its own limit, and every failure is followed by a pause and a purge
// of the port before the saved request goes out again. An exchange that
// needed a resend, or that failed, waits for the line to fall silent before
// it returns, unless every request it sent was answered whole.
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "rtu/rtu.h"

namespace {

constexpr double kBitsPerChar = 10.0; // start, 8 data, stop
constexpr double kMsPerSecond = 1000.0;
constexpr double kHuntMargin = 1.2;
constexpr int32_t kMinFrameLen = 2; // station and function code
constexpr uint8_t kExceptionFlag = 0x80;
constexpr int32_t kExceptionLen = 3; // station, function code with its high bit, exception code
constexpr int32_t kMaxFrameLen = kSavedRequestSize - kCrcLen;
// Time-outs in a row without a byte that end the drain: one after an exchange
// in which the station never sent a byte, two once anything came back.
constexpr int32_t kQuietReadsSilent = 1;
constexpr int32_t kQuietReadsHeard = 2;
// Reads of one response's length the drain may spend per request sent.
constexpr int64_t kDrainReadsPerSend = 2;

bool IsFrameLenValid(int32_t len) { return len >= kMinFrameLen && len <= kMaxFrameLen; }

void Purge(const PlcConn *conn) {
    MB_PurgeComm(conn->Port->Handle, kPurgeRxClear);
    MB_PurgeComm(conn->Port->Handle, kPurgeTxClear);
}

// After a failed hunt, short response or bad frame: let the line settle, then
// drop whatever is left of the answer and of our own output.
void PauseAndPurge(const PlcConn *conn) {
    MB_Sleep(kFailurePauseMs);
    Purge(conn);
}

// One read of the hunt: 1 when the byte is the station's, 0 for another
// byte, -1 when none came. *heard becomes true when any byte arrived.
int32_t HuntOnce(PlcConn *conn, uint8_t station, bool *heard) {
    CommPort *port = conn->Port;
    uint8_t byte = 0;
    const int32_t got = port->ReadBytes(port, &conn->LinkSettings, &byte, 1);
    if (got <= 0) {
        return -1;
    }
    *heard = true;
    return got == 1 && byte == station ? 1 : 0;
}

// The hunt after a first byte that was not the station's: as many reads
// again as the window holds characters, the first one counted. Below 834
// bit/s the window holds less than one character; the one read made,
// bounded by the port's time-out, still finds a station that answers. Kept
// out of line, so that the common path through the hunt stays a few
// instructions long.
[[gnu::noinline]] int32_t HuntOn(PlcConn *conn, uint8_t station, bool *heard) {
    const int32_t counted = MB_CharAttempts(kHuntWindowMs, conn->LinkSettings.BaudRate);
    int32_t found = 0;
    for (int32_t made = 1; made < counted && found == 0; ++made) {
        found = HuntOnce(conn, station, heard);
    }
    return found == 1 ? 1 : 0;
}

// The station hunt: reads single bytes until one is the station's. An answer
// mostly begins with its station byte, so the window is only counted out
// after another byte.
inline int32_t HuntStation(PlcConn *conn, uint8_t *out, uint8_t station, bool *heard) {
    if (conn == nullptr || out == nullptr || conn->Map == nullptr || conn->Port == nullptr) {
        return 0;
    }
    const int32_t first = HuntOnce(conn, station, heard);
    if (first < 0 || (first == 0 && HuntOn(conn, station, heard) == 0)) {
        return 0;
    }
    *out = station;
    return 1;
}

// Every copy of a request that went out may still be answered: a slave that
// missed the time-out answers late, and it answers each copy. Left on the
// line, such an answer is taken by the next exchange of the same function
// code and length (station, function code and CRC all hold, and a read answer
// names no address), and a write's echo passes for a later write that never
// arrived. So the line is read, and what comes is dropped, until the port's
// time-out passes with nothing: twice in a row once the station has sent
// anything, since a slave that answered one copy late answers the next one as
// late after it. A slave that never stops sending ends the drain after a
// bounded number of reads of one response's length, in proportion to the
// requests sent. Then the port is purged.
void DrainLine(PlcConn *conn, uint8_t *buffer, int32_t chunk, int32_t sends, bool heard) {
    CommPort *port = conn->Port;
    int32_t quiet = 0;
    for (int64_t reads = kDrainReadsPerSend * sends + kQuietReadsHeard; reads > 0; --reads) {
        if (port->ReadBytes(port, &conn->LinkSettings, buffer, chunk) > 0) {
            heard = true;
            quiet = 0;
        } else if (++quiet >= (heard ? kQuietReadsHeard : kQuietReadsSilent)) {
            break;
        }
    }
    Purge(conn);
}

// Station, function code and CRC, checked in that order.
bool IsValidResponse(const uint8_t *frame, int32_t responseLen, uint8_t station, uint8_t function) {
    return frame[0] == station && frame[1] == function && MB_CheckCrc(frame, responseLen) == 1;
}

// What one attempt came to: a valid answer, a short one (the hunt or the
// read ran out of time), a whole exception answer (short too, to the resend
// policy), a bad frame, or a request that did not all leave.
enum class Attempt { Valid, Short, Exception, Bad, Unsent };

// What one exchange sends and expects, the same for all its attempts: the
// frame holding the request, the buffer the answer goes to, and the request
// as sent, for a resend. The answer may overwrite the request (answer ==
// frame, and saved is a copy), or go apart from it (saved == frame).
struct Exchange {
    PlcConn *conn;
    uint8_t *frame;
    uint8_t *answer;
    uint8_t *saved;
    uint8_t *scratch; // the drain reads into it once the exchange is over; never the answer
    int32_t sentLen;  // CRC included
    int32_t responseLen;
    uint8_t station; // the byte the hunt looks for
};

// `expected` is a write's answer as it must come (kWriteResponseLen bytes
// and their CRC), or null: an answer equal to it is valid as it stands, at
// the cost of one comparison of eight bytes. Passed beside the exchange, not
// in it, so that the record stays small enough to live in registers.
bool IsExpectedAnswer(const Exchange &ex, const uint8_t *expected) {
    constexpr size_t kLen = kWriteResponseLen + kCrcLen;
    return expected != nullptr && std::memcmp(ex.answer, expected, kLen) == 0;
}

// What the attempts so far have seen, for the drain.
struct Tally {
    int32_t sends;
    bool heard; // any byte came back
    bool owed;  // a request sent is still owed its answer: a late one may come
};

// A short answer that is all of an exception answer to the request: the
// station's byte, the function code with its high bit, a code, a valid CRC.
// Nothing more is owed for that request.
bool IsWholeException(const Exchange &ex, int32_t got) {
    return got == kExceptionLen - 1 + kCrcLen && ex.answer[0] == ex.station &&
           ex.answer[1] == (ex.saved[1] | kExceptionFlag) && MB_CheckCrc(ex.answer, kExceptionLen) == 1;
}

// Sends the request in the frame, and reads and checks the answer.
[[gnu::always_inline]] inline Attempt TryOnce(const Exchange &ex, const uint8_t *expected, Tally &tally) {
    CommPort *port = ex.conn->Port;
    if (port->WriteBytes(port, &ex.conn->LinkSettings, ex.frame, ex.sentLen) < ex.sentLen) {
        return Attempt::Unsent;
    }
    ++tally.sends;
    // Not a slip: after a failed hunt the rest of the answer is still read,
    // into a frame whose station byte is 0. A late or garbled answer is then
    // taken off the line as a short or bad frame of this attempt, and the
    // attempt counts against RetryLimit like any short answer. The rest of
    // the request needs no clearing: the answer is checked only when all of
    // it arrived over it, and a short one puts the request back.
    ex.answer[0] = 0;
    bool heard = tally.heard;
    if (HuntStation(ex.conn, ex.answer, ex.station, &heard) == 0) {
        PauseAndPurge(ex.conn);
    }
    const int32_t restLen = ex.responseLen + 1; // everything after the station byte, CRC included
    const int32_t got = port->ReadBytes(port, nullptr, ex.answer + 1, restLen);
    tally.heard = heard || got > 0;
    if (got < restLen) {
        return IsWholeException(ex, got) ? Attempt::Exception : Attempt::Short;
    }
    if (IsExpectedAnswer(ex, expected)) {
        return Attempt::Valid;
    }
    return IsValidResponse(ex.answer, ex.responseLen, ex.saved[0], ex.saved[1]) ? Attempt::Valid : Attempt::Bad;
}

// An exchange in which a request is still owed its answer (one that needed
// a resend, or that failed, but for whole exception answers) drains the line
// into the exchange's scratch buffer.
int32_t Finish(const Exchange &ex, const Tally &tally, int32_t result) {
    if (tally.owed) {
        DrainLine(ex.conn, ex.scratch, ex.responseLen + kCrcLen, tally.sends, tally.heard);
    }
    return result;
}

// The request back in the frame for a resend, where the answer overwrote it.
void RestoreRequest(const Exchange &ex) {
    if (ex.saved != ex.frame) {
        std::memcpy(ex.frame, ex.saved, static_cast<size_t>(ex.sentLen));
    }
}

// The resend policy after a first attempt that failed: a short answer and
// a bad frame are counted apart, each against its own limit, and each is
// followed by a pause and a purge before the saved request goes out again.
// Kept out of line and given copies, so that an exchange that succeeds at
// once keeps its state in registers.
[[gnu::noinline]] int32_t Resend(const Exchange ex, const uint8_t *expected, Tally tally, Attempt last) {
    int32_t shortResponses = 0;
    int32_t badFrames = 0;
    for (;; last = TryOnce(ex, expected, tally)) {
        switch (last) {
        case Attempt::Valid:
            return Finish(ex, tally, 1);
        case Attempt::Unsent:
            tally.owed = true;
            return tally.sends == 0 ? 0 : Finish(ex, tally, 0);
        case Attempt::Short:
            tally.owed = true;
            [[fallthrough]];
        case Attempt::Exception:
            PauseAndPurge(ex.conn);
            RestoreRequest(ex);
            if (++shortResponses >= ex.conn->RetryLimit) {
                return Finish(ex, tally, 0);
            }
            break;
        case Attempt::Bad:
            tally.owed = true;
            PauseAndPurge(ex.conn);
            RestoreRequest(ex);
            if (++badFrames >= kBadFrameLimit) {
                return Finish(ex, tally, 0);
            }
            break;
        }
    }
}

// What both forms of the exchange check before anything goes out.
bool CanExchange(const PlcConn *conn, const uint8_t *frame, int32_t requestLen, int32_t responseLen) {
    return conn != nullptr && conn->Port != nullptr && frame != nullptr && IsFrameLenValid(requestLen) &&
           IsFrameLenValid(responseLen);
}

// The attempts of one exchange: the first inline, any resend out of line.
// Forced inline into each entry, which then keeps the exchange's state in
// registers (called, it costs some 30 instructions an exchange).
[[gnu::always_inline]] inline int32_t Run(const Exchange &ex, const uint8_t *expected = nullptr) {
    Tally tally{0, false, false};
    const Attempt first = TryOnce(ex, expected, tally);
    return first == Attempt::Valid ? 1 : Resend(ex, expected, tally, first);
}

} // namespace

int32_t MB_CharAttempts(int32_t ms, int32_t baud) {
    if (baud <= 0) {
        return 0;
    }
    // The reciprocal is taken in single precision on purpose: at some rates
    // (5000 bit/s) it rounds the count up by one, and stations tuned against
    // that count expect it.
    const float secondsPerBit = 1.0f / static_cast<float>(baud);
    const double t = ms / (static_cast<double>(secondsPerBit) * kBitsPerChar * kMsPerSecond) * kHuntMargin;
    if (t >= static_cast<double>(INT32_MAX)) {
        return INT32_MAX;
    }
    if (t <= static_cast<double>(INT32_MIN)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(t);
}

int32_t MB_HuntStation(PlcConn *conn, uint8_t *out, uint8_t station) {
    bool heard = false;
    return HuntStation(conn, out, station, &heard);
}

int32_t MB_Transact(PlcConn *conn, uint8_t *frame, int32_t requestLen, int32_t responseLen, uint8_t station) {
    if (!CanExchange(conn, frame, requestLen, responseLen)) {
        return 0;
    }
    MB_AppendCrc(frame, requestLen);
    const int32_t sentLen = requestLen + kCrcLen;
    // The answer overwrites the request: a resend goes out from this copy,
    // and the drain reads into it once the exchange is over.
    uint8_t saved[kSavedRequestSize];
    std::memcpy(saved, frame, static_cast<size_t>(sentLen));
    return Run(Exchange{conn, frame, frame, saved, saved, sentLen, responseLen, station});
}

int32_t MB_TransactWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station) {
    constexpr int kEchoFirst = 2; // start address, then value or quantity
    constexpr int kEchoLen = 4;
    if (!CanExchange(conn, frame, requestLen, kWriteResponseLen) || requestLen < kWriteResponseLen) {
        return 0;
    }
    // The answer a slave gives when all is well is known before it comes:
    // the request's first six bytes under their own CRC, which the pass over
    // the request gives on its way.
    uint16_t head = 0;
    const uint16_t crc = MB_Crc16WithHead(frame, requestLen, &head);
    uint8_t expected[kWriteResponseLen + kCrcLen];
    std::memcpy(expected, frame, kWriteResponseLen);
    MB_PutCrc(expected, kWriteResponseLen, head);
    MB_PutCrc(frame, requestLen, crc);
    // The drain reads apart from the answer: the write is judged by its own
    // answer, never by whatever late bytes the drain took off the line.
    uint8_t answer[kWriteResponseLen + kCrcLen];
    uint8_t drained[kWriteResponseLen + kCrcLen];
    const Exchange ex{conn, frame, answer, frame, drained, requestLen + kCrcLen, kWriteResponseLen, station};
    if (Run(ex, expected) != 1) {
        return 0;
    }
    // A valid frame that is not the expected one: the slave says it wrote
    // elsewhere, or another quantity. Not resent, since it was carried out.
    return std::memcmp(answer + kEchoFirst, frame + kEchoFirst, kEchoLen) == 0 ? 1 : 0;
}
