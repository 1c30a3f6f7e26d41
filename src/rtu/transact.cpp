// One request/response exchange on the serial line, with the master's
// resend policy: a short response and a bad frame are counted apart, each
// against its own limit, and every failure is followed by a pause and a purge
// of the port before the saved request goes out again.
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

bool IsFrameLenValid(int32_t len) { return len >= kMinFrameLen && len <= kMaxFrameLen; }

// After a failed hunt, short response or bad frame: let the line settle, then
// drop whatever is left of the answer and of our own output.
void PauseAndPurge(const PlcConn *conn) {
    MB_Sleep(kFailurePauseMs);
    MB_PurgeComm(conn->Port->Handle, kPurgeRxClear);
    MB_PurgeComm(conn->Port->Handle, kPurgeTxClear);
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
        if (got == 1 && byte == station) {
            *out = byte;
            return 1;
        }
    }
    return 0;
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
    for (;;) {
        if (port->WriteBytes(port, &conn->LinkSettings, frame, sentLen) < sentLen) {
            return 0;
        }
        std::memcpy(saved, frame, static_cast<size_t>(sentLen));
        std::memset(frame, 0, static_cast<size_t>(sentLen));
        if (MB_HuntStation(conn, frame, station) == 0) {
            PauseAndPurge(conn);
        }
        if (port->ReadBytes(port, nullptr, frame + 1, restLen) < restLen) {
            PauseAndPurge(conn);
            std::memcpy(frame, saved, static_cast<size_t>(sentLen));
            if (++shortResponses >= conn->RetryLimit) {
                return 0;
            }
            continue;
        }
        if (IsValidResponse(frame, responseLen, sentStation, sentFunction)) {
            return 1;
        }
        PauseAndPurge(conn);
        std::memcpy(frame, saved, static_cast<size_t>(sentLen));
        if (++badFrames >= kBadFrameLimit) {
            return 0;
        }
    }
}
