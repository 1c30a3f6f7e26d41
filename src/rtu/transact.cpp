// One request/response exchange on the serial line, with the master's
// resend policy, in the steps of the host contract (docs/host-contract.md,
// "Reading and the line"): send the request, hunt for the station byte, read the
// rest of the answer and judge it; after a failure pause, purge, count the
// failure against its limit and send the saved request again; at the end
// drain the line when a request sent is still owed its answer.
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "mbrtu/tables.h"
#include "rtu/rtu.h"

// The steps of the exchange: inlined into each entry whatever their size, so
// that its record and tally stay in registers and never have their address
// taken (called, the steps cost some 30 instructions an exchange). The hunt
// past a stray byte and the drain are out of line and take what they need
// one by one.
#define EXCHANGE_STEP [[gnu::always_inline]] inline

namespace {

constexpr double kBitsPerChar = 10.0; // start, 8 data, stop
constexpr double kMsPerSecond = 1000.0;
constexpr double kHuntMargin = 1.2;
constexpr uint8_t kExceptionFlag = MB_EXCEPTION_FLAG;
constexpr int32_t kExceptionLen = MB_EXCEPTION_ANSWER_LEN - kCrcLen; // station, function, code
// Time-outs in a row without a byte that end the drain: one after an exchange
// in which the station never sent a byte, two once anything came back.
constexpr int32_t kQuietReadsSilent = 1;
constexpr int32_t kQuietReadsHeard = 2;
// Reads of one response's length the drain may spend per request sent.
constexpr int64_t kDrainReadsPerSend = 2;

// What one exchange sends and expects, the same for every send: the frame
// holding the request, the buffer the answer goes to, and the request as
// sent, for a resend. The answer may overwrite the request (answer ==
// frame, and saved is a copy), or go apart from it (saved == frame).
struct Exchange {
    PlcConn *conn;
    uint8_t *frame;
    uint8_t *answer;
    uint8_t *saved;
    uint8_t *scratch; // the drain reads into it once the exchange is over; never the answer
    // A write's answer as it must come (kWriteResponseLen bytes and their
    // CRC), or null: an answer equal to it is valid as it stands, at the cost
    // of one comparison of eight bytes.
    const uint8_t *expected;
    int32_t sentLen; // CRC included
    int32_t responseLen;
    uint8_t station; // the byte the hunt looks for
};

// What the sends so far have come to.
struct Tally {
    int32_t sends;
    int32_t shortAnswers; // against the connection's RetryLimit
    int32_t badFrames;    // against kBadFrameLimit
    bool heard;           // any byte came back
    bool owed;            // a request sent is still owed its answer: a late one may come
};

// What one answer came to: valid; short (the hunt or the read ran out of
// time); a whole exception answer (short too, to the resend policy, but it
// owes nothing more); or a bad frame (station, function code or CRC).
enum class Answer { Valid, Short, Exception, Bad };

void Purge(const PlcConn *conn) {
    MB_PurgeComm(conn->Port->Handle, kPurgeRxClear);
    MB_PurgeComm(conn->Port->Handle, kPurgeTxClear);
}

// After a failed hunt, short answer or bad frame: let the line settle, then
// drop whatever is left of the answer and of our own output.
void PauseAndPurge(const PlcConn *conn) {
    MB_Sleep(kFailurePauseMs);
    Purge(conn);
}

// Step 1: the request goes out whole, or the exchange ends.
EXCHANGE_STEP bool SendRequest(const Exchange &ex) {
    CommPort *port = ex.conn->Port;
    return port->WriteBytes(port, &ex.conn->LinkSettings, ex.frame, ex.sentLen) >= ex.sentLen;
}

// One read of the hunt: 1 when the byte is the station's, 0 for another
// byte, -1 when none came. `heard` becomes true when any byte arrived.
EXCHANGE_STEP int32_t HuntRead(PlcConn *conn, uint8_t station, bool &heard) {
    CommPort *port = conn->Port;
    uint8_t byte = 0;
    const int32_t got = port->ReadBytes(port, &conn->LinkSettings, &byte, 1);
    if (got <= 0) {
        return -1;
    }
    heard = true;
    return got == 1 && byte == station ? 1 : 0;
}

// The hunt after a first byte that was not the station's: as many reads
// again as the window holds characters, the first one counted. Below 834
// bit/s the window holds less than one character; the one read made,
// bounded by the port's time-out, still finds a station that answers. Out
// of line: an answer mostly begins with its station byte.
[[gnu::noinline]] bool HuntPastStrayBytes(PlcConn *conn, uint8_t station, bool &heard) {
    const int32_t counted = MB_CharAttempts(kHuntWindowMs, conn->LinkSettings.BaudRate);
    int32_t found = 0;
    for (int32_t made = 1; made < counted && found == 0; ++made) {
        found = HuntRead(conn, station, heard);
    }
    return found == 1;
}

// Step 2: one-byte reads until one is the station's, within the window. A
// connection without a map has always found no station.
EXCHANGE_STEP bool HuntStation(PlcConn *conn, uint8_t station, bool &heard) {
    if (conn->Map == nullptr) {
        return false;
    }
    const int32_t first = HuntRead(conn, station, heard);
    return first == 1 || (first == 0 && HuntPastStrayBytes(conn, station, heard));
}

// A short answer that is all of an exception answer to the request: the
// station's byte, the function code with its high bit, a code, a valid CRC.
EXCHANGE_STEP bool IsWholeException(const Exchange &ex, int32_t got) {
    return got == kExceptionLen - 1 + kCrcLen && ex.answer[0] == ex.station &&
           ex.answer[1] == (ex.saved[1] | kExceptionFlag) && MB_CheckCrc(ex.answer, kExceptionLen) == 1;
}

// Station, function code and CRC, checked in that order; a write's answer
// equal to the one expected needs none of them.
EXCHANGE_STEP bool IsValidAnswer(const Exchange &ex) {
    constexpr size_t kExpectedLen = kWriteResponseLen + kCrcLen;
    if (ex.expected != nullptr && std::memcmp(ex.answer, ex.expected, kExpectedLen) == 0) {
        return true;
    }
    return ex.answer[0] == ex.saved[0] && ex.answer[1] == ex.saved[1] && MB_CheckCrc(ex.answer, ex.responseLen) == 1;
}

// Step 3: after the hunt, the rest of the answer in one read, judged.
// Not a slip: after a failed hunt the rest is still read, into a frame whose
// station byte is 0. A late or garbled answer is then taken off the line as
// a short or bad frame of this send, and counts against RetryLimit like any
// short answer. The rest of the request needs no clearing: the answer is
// checked only when all of it arrived over it, and a failure puts the
// request back.
EXCHANGE_STEP Answer ReadAnswer(const Exchange &ex, Tally &tally) {
    ex.answer[0] = 0;
    bool heard = tally.heard;
    if (HuntStation(ex.conn, ex.station, heard)) {
        ex.answer[0] = ex.station;
    } else {
        PauseAndPurge(ex.conn);
    }
    CommPort *port = ex.conn->Port;
    const int32_t restLen = ex.responseLen + 1; // everything after the station byte, CRC included
    const int32_t got = port->ReadBytes(port, nullptr, ex.answer + 1, restLen);
    tally.heard = heard || got > 0;
    if (got < restLen) {
        return IsWholeException(ex, got) ? Answer::Exception : Answer::Short;
    }
    return IsValidAnswer(ex) ? Answer::Valid : Answer::Bad;
}

// Step 4, after an answer that was not valid: pause and purge, the request
// back in the frame where the answer overwrote it, and the failure counted
// against its own limit. True while the policy allows another send.
EXCHANGE_STEP bool MaySendAgain(const Exchange &ex, Answer answer, Tally &tally) {
    tally.owed = tally.owed || answer != Answer::Exception;
    PauseAndPurge(ex.conn);
    if (ex.saved != ex.frame) {
        std::memcpy(ex.frame, ex.saved, static_cast<size_t>(ex.sentLen));
    }
    if (answer == Answer::Bad) {
        return ++tally.badFrames < kBadFrameLimit;
    }
    return ++tally.shortAnswers < ex.conn->RetryLimit;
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
[[gnu::noinline]] void DrainLine(PlcConn *conn, uint8_t *into, int32_t chunk, Tally tally) {
    CommPort *port = conn->Port;
    bool heard = tally.heard;
    int32_t quiet = 0;
    for (int64_t reads = kDrainReadsPerSend * tally.sends + kQuietReadsHeard; reads > 0; --reads) {
        if (port->ReadBytes(port, &conn->LinkSettings, into, chunk) > 0) {
            heard = true;
            quiet = 0;
        } else if (++quiet >= (heard ? kQuietReadsHeard : kQuietReadsSilent)) {
            break;
        }
    }
    Purge(conn);
}

// Step 5: an exchange in which a request is still owed its answer (one
// that needed a resend, or that failed, but for whole exception answers)
// drains the line before it returns.
EXCHANGE_STEP int32_t Finish(const Exchange &ex, const Tally &tally, int32_t result) {
    if (tally.owed) {
        DrainLine(ex.conn, ex.scratch, ex.responseLen + kCrcLen, tally);
    }
    return result;
}

// The exchange, step by step. A write that sends fewer bytes than asked
// ends it at once: without pause, purge or drain for the first request, and
// with the drain for a resend, whose request before it is still owed.
EXCHANGE_STEP int32_t Run(const Exchange &ex) {
    Tally tally{0, 0, 0, false, false};
    for (;;) {
        if (!SendRequest(ex)) {
            tally.owed = true;
            return tally.sends == 0 ? 0 : Finish(ex, tally, 0);
        }
        ++tally.sends;
        const Answer answer = ReadAnswer(ex, tally);
        if (answer == Answer::Valid) {
            return Finish(ex, tally, 1);
        }
        if (!MaySendAgain(ex, answer, tally)) {
            return Finish(ex, tally, 0);
        }
    }
}

// What both forms of the exchange check before anything goes out.
bool CanExchange(const PlcConn *conn, const uint8_t *frame, int32_t requestLen, int32_t responseLen) {
    return conn != nullptr && conn->Port != nullptr && frame != nullptr && MB_IsFrameLenValid(requestLen) &&
           MB_IsFrameLenValid(responseLen);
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
    return Run(Exchange{conn, frame, frame, saved, saved, nullptr, sentLen, responseLen, station});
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
    if (Run(Exchange{conn, frame, answer, frame, drained, expected, requestLen + kCrcLen, kWriteResponseLen,
                     station}) != 1) {
        return 0;
    }
    // A valid frame that is not the expected one: the slave says it wrote
    // elsewhere, or another quantity. Not resent, since it was carried out.
    return std::memcmp(answer + kEchoFirst, frame + kEchoFirst, kEchoLen) == 0 ? 1 : 0;
}
