// One request/response exchange on the serial line, with the master's
// resend policy: a short response and a bad frame are counted apart, each
// against its own limit, and every failure is followed by a pause and a purge
// of the port before the saved request goes out again. An exchange that
// needed a resend, or that failed, waits for the line to fall silent before
// it returns.
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "rtu/rtu.h"

namespace {

constexpr double kBitsPerChar = 10.0; // start, 8 data, stop
constexpr double kMsPerSecond = 1000.0;
constexpr double kHuntMargin = 1.2;
constexpr int32_t kMinFrameLen = 2; // station and function code
constexpr int32_t kCrcLen = 2;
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

// The station hunt; *heard becomes true when any byte arrived.
int32_t HuntStation(PlcConn *conn, uint8_t *out, uint8_t station, bool *heard) {
    if (conn == nullptr || out == nullptr || conn->Map == nullptr || conn->Port == nullptr) {
        return 0;
    }
    CommPort *port = conn->Port;
    // Below 834 bit/s the window holds less than one character; one read,
    // bounded by the port's time-out, still finds a station that answers.
    const int32_t counted = MB_CharAttempts(kHuntWindowMs, conn->LinkSettings.BaudRate);
    for (int32_t attempts = counted > 0 ? counted : 1; attempts > 0; --attempts) {
        uint8_t byte = 0;
        const int32_t got = port->ReadBytes(port, &conn->LinkSettings, &byte, 1);
        if (got <= 0) {
            return 0;
        }
        *heard = true;
        if (got == 1 && byte == station) {
            *out = byte;
            return 1;
        }
    }
    return 0;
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
    if (conn == nullptr || conn->Port == nullptr || frame == nullptr || !IsFrameLenValid(requestLen) ||
        !IsFrameLenValid(responseLen)) {
        return 0;
    }
    CommPort *port = conn->Port;
    MB_AppendCrc(frame, requestLen);
    const int32_t sentLen = requestLen + kCrcLen;
    const int32_t restLen = responseLen + 1; // everything after the station byte, CRC included
    const uint8_t sentStation = frame[0];
    const uint8_t sentFunction = frame[1];
    uint8_t saved[kSavedRequestSize];
    int32_t shortResponses = 0;
    int32_t badFrames = 0;
    int32_t sends = 0;
    bool heard = false;
    // The saved request is not needed once the exchange has ended: its buffer
    // takes what the drain drops.
    const auto finish = [&](int32_t result) {
        if (result == 0 || sends > 1) {
            DrainLine(conn, saved, responseLen + kCrcLen, sends, heard);
        }
        return result;
    };
    for (;;) {
        if (port->WriteBytes(port, &conn->LinkSettings, frame, sentLen) < sentLen) {
            return sends == 0 ? 0 : finish(0);
        }
        ++sends;
        std::memcpy(saved, frame, static_cast<size_t>(sentLen));
        std::memset(frame, 0, static_cast<size_t>(sentLen));
        // Not a slip: after a failed hunt the rest of the answer is still read,
        // into a frame whose station byte is 0. A late or garbled answer is
        // then taken off the line as a short or bad frame of this attempt,
        // and the attempt counts against RetryLimit like any short answer.
        if (HuntStation(conn, frame, station, &heard) == 0) {
            PauseAndPurge(conn);
        }
        const int32_t got = port->ReadBytes(port, nullptr, frame + 1, restLen);
        heard = heard || got > 0;
        if (got < restLen) {
            PauseAndPurge(conn);
            std::memcpy(frame, saved, static_cast<size_t>(sentLen));
            if (++shortResponses >= conn->RetryLimit) {
                return finish(0);
            }
            continue;
        }
        if (IsValidResponse(frame, responseLen, sentStation, sentFunction)) {
            return finish(1);
        }
        PauseAndPurge(conn);
        std::memcpy(frame, saved, static_cast<size_t>(sentLen));
        if (++badFrames >= kBadFrameLimit) {
            return finish(0);
        }
    }
}
