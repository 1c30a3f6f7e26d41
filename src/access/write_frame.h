// Pieces shared by the coil and register writers: the request header of the
// four write function codes and the exchange that checks the slave's echo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "access/access.h"
#include "mbrtu/host.h"
#include "mbrtu/tables.h"
#include "rtu/rtu.h"

// Function codes 5 and 6: station, code, start, then two value bytes.
constexpr int32_t kSingleWriteRequestLen = 6;
// Function codes 15 and 16: station, code, start, quantity, byte count.
constexpr int32_t kMultiWriteHeaderLen = 7;
constexpr int32_t kMaxWriteDataBytes = 255; // the byte count is one byte

// Stores `value` at `at` as 16 bits, high byte first.
inline void PutWireWord(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Stores n values at `dest` as the wire carries them, high byte first; eight
// a turn, so that the loop's own count and test weigh an eighth per value,
// and the compiler may swap the bytes of all eight in one vector register.
// Inline into the writer, whose own frame `dest` lies in.
inline void PutWireWords(uint8_t *dest, const uint16_t *values, int32_t n) {
    constexpr int32_t kWordsPerTurn = 8;
    int32_t i = 0;
    for (; i + kWordsPerTurn <= n; i += kWordsPerTurn) {
        uint8_t *at = dest + 2 * static_cast<ptrdiff_t>(i);
        for (int32_t k = 0; k < kWordsPerTurn; ++k)
            PutWireWord(at + 2 * static_cast<ptrdiff_t>(k), values[i + k]);
    }
    for (; i < n; ++i)
        PutWireWord(dest + 2 * static_cast<ptrdiff_t>(i), values[i]);
}

// Writes station, function code and the 16-bit start address at frame[0..3];
// only the low 16 bits of the 24-bit offset go on the wire.
inline void PutWriteHeader(uint8_t *frame, uint8_t station, uint8_t functionCode, uint32_t start) {
    frame[0] = station;
    frame[1] = functionCode;
    PutWireWord(frame + 2, start);
}

// Runs the request of `requestLen` bytes in `frame` (room for the CRC behind
// it) and checks the 6-byte answer: 1 only when the exchange succeeded and
// the answer's bytes 2..5 repeat the request's bytes 2..5 (start address,
// then value or quantity), which is what a slave echoes for codes 5, 6, 15
// and 16 (Modbus application protocol, sections 6.5, 6.6, 6.11, 6.12).
// The answer is read apart from the request, so both stay to be compared.
// A broadcast has no answer.
inline int32_t ExchangeWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station) {
    constexpr int kEchoFirst = 2; // start address, then value or quantity
    constexpr int kEchoLen = 4;
    if (station == kBroadcastStation) {
        return MB_Broadcast(conn, frame, requestLen);
    }
    uint8_t answer[kWriteResponseLen + kCrcLen];
    if (MB_TransactInto(conn, frame, requestLen, answer, kWriteResponseLen, station) != 1) {
        return 0;
    }
    return std::memcmp(answer + kEchoFirst, frame + kEchoFirst, kEchoLen) == 0 ? 1 : 0;
}
