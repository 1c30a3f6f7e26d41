// Pieces shared by the coil and register writers: the request header of the
// four write function codes and the exchange that checks the slave's echo.
#pragma once

#include <cstdint>

#include "access/access.h"
#include "access/wire_words.h"
#include "mbrtu/host.h"
#include "mbrtu/tables.h"
#include "rtu/rtu.h"

// Function codes 5 and 6: station, code, start, then two value bytes.
constexpr int32_t kSingleWriteRequestLen = 6;
// Function codes 15 and 16: station, code, start, quantity, byte count.
constexpr int32_t kMultiWriteHeaderLen = 7;
constexpr int32_t kMaxWriteDataBytes = 255; // the byte count is one byte

// Writes station, function code and the 16-bit start address at frame[0..3];
// only the low 16 bits of the 24-bit offset go on the wire.
inline void PutWriteHeader(uint8_t *frame, uint8_t station, uint8_t functionCode, uint32_t start) {
    frame[0] = station;
    frame[1] = functionCode;
    PutWireWord(frame + 2, start);
}

// Runs the write request of `requestLen` bytes in `frame` (room for the CRC
// behind it): 1 only when the slave's answer echoes it (MB_TransactWrite). A
// broadcast has no answer.
inline int32_t ExchangeWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station) {
    if (station == kBroadcastStation) {
        return MB_Broadcast(conn, frame, requestLen);
    }
    return MB_TransactWrite(conn, frame, requestLen, station);
}
