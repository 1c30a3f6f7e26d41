// Modbus RTU link layer: the CRC that closes every frame and one
// request/response exchange with its resend policy. Knows nothing of
// register maps or tags.
#pragma once

#include <cstdint>

#include "mbrtu/host.h"
#include "rtu/crc.h"

constexpr int kSavedRequestSize = 264;                        // largest request, CRC included
constexpr int32_t kMinFrameLen = 2;                           // station and function code
constexpr int32_t kMaxFrameLen = kSavedRequestSize - kCrcLen; // without the CRC
constexpr int kBadFrameLimit = 2;
constexpr uint32_t kFailurePauseMs = 5;
constexpr int32_t kHuntWindowMs = 10;
constexpr uint8_t kBroadcastStation = 0;           // every station takes it, none answers
constexpr int32_t kWriteResponseLen = kCrcHeadLen; // codes 5, 6, 15, 16: start, then value or quantity

// Read attempts of the station hunt for a window of `ms` at `baud` bit/s.
// Below 834 bit/s a 10 ms window holds no character and this gives 0; the
// hunt itself always makes at least one attempt.
int32_t MB_CharAttempts(int32_t ms, int32_t baud);

// Whether a request or answer of `len` bytes, CRC not counted, fits a frame.
inline bool MB_IsFrameLenValid(int32_t len) { return len >= kMinFrameLen && len <= kMaxFrameLen; }

// One exchange: appends the CRC to the request in `frame`, sends it, reads
// the response into `frame` and checks it, resending as the policy allows.
// Lengths exclude the CRC and must lie in 2..262 (else 0, nothing sent); the
// caller's frame holds the larger of both plus the CRC. 1 on a valid response.
int32_t MB_Transact(PlcConn *conn, uint8_t *frame, int32_t requestLen, int32_t responseLen, uint8_t station);

// The exchange of a write (function codes 5, 6, 15 and 16): appends the CRC
// to the request in `frame` (at least kWriteResponseLen bytes), sends it and
// reads the answer apart from it. 1 only when the answer is valid and its
// bytes 2..5 repeat the request's (start address, then value or quantity),
// which is what a slave echoes (Modbus application protocol, sections 6.5,
// 6.6, 6.11, 6.12); an answer that differs there is not resent.
int32_t MB_TransactWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station);

// A broadcast: appends the CRC to the request in `frame` and sends it once,
// waiting for no answer (Modbus over serial line V1.02, section 2.1). 1 when
// all of it was sent. The port keeps the line quiet for its turnaround delay
// after it, before the next request (host.h).
int32_t MB_Broadcast(PlcConn *conn, uint8_t *frame, int32_t requestLen);
