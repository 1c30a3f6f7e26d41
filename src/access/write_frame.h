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

// The value whose bytes in memory are a register as the wire carries it,
// high byte first: on a little-endian host (every platform the module is
// built for) the value with its bytes swapped.
inline uint16_t InWireOrder(uint16_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value;
#else
    return static_cast<uint16_t>((value >> 8) | (value << 8));
#endif
}

// Eight values at `dest` as the wire carries them: one swap of the bytes of
// all eight in a vector register, and one unaligned store.
inline void PutEightWireWords(uint8_t *dest, const uint16_t *values) {
    constexpr int32_t kWords = 8;
    uint16_t words[kWords];
    for (int32_t k = 0; k < kWords; ++k)
        words[k] = InWireOrder(values[k]);
    std::memcpy(dest, words, sizeof words);
}

// Stores n values at `dest` as the wire carries them, eight a turn. A count
// that is not a multiple of eight ends with the last eight once more,
// overlapping the turn before: the bytes they share are stored the same
// twice. Inline into the writer, whose own frame `dest` lies in.
inline void PutWireWords(uint8_t *dest, const uint16_t *values, int32_t n) {
    constexpr int32_t kWordsPerTurn = 8;
    if (n < kWordsPerTurn) {
        for (int32_t i = 0; i < n; ++i)
            PutWireWord(dest + 2 * static_cast<ptrdiff_t>(i), values[i]);
        return;
    }
    int32_t i = 0;
    for (; i + kWordsPerTurn <= n; i += kWordsPerTurn)
        PutEightWireWords(dest + 2 * static_cast<ptrdiff_t>(i), values + i);
    if (i < n) {
        PutEightWireWords(dest + 2 * static_cast<ptrdiff_t>(n - kWordsPerTurn), values + n - kWordsPerTurn);
    }
}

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
