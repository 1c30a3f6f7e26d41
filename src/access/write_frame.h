// Pieces shared by the coil and register writers: the request header of the
// four write function codes and the exchange that checks the slave's echo.
#pragma once

#include <cstdint>

#include "mbrtu/host.h"
#include "mbrtu/tables.h"

// Function codes 5 and 6: station, code, start, then two value bytes.
constexpr int32_t kSingleWriteRequestLen = 6;
// Function codes 15 and 16: station, code, start, quantity, byte count.
constexpr int32_t kMultiWriteHeaderLen = 7;
constexpr int32_t kMaxWriteDataBytes = 255; // the byte count is one byte

// Stores `value` at `at` as 16 bits, high byte first.
void PutWireWord(uint8_t *at, uint32_t value);

// Writes station, function code and the 16-bit start address at frame[0..3].
void PutWriteHeader(uint8_t *frame, uint8_t station, uint8_t functionCode, uint32_t start);

// Runs the request of `requestLen` bytes in `frame` (room for the CRC behind
// it) and checks the 6-byte answer: 1 only when the exchange succeeded and
// the answer's bytes 2..5 repeat the request's bytes 2..5 (start address,
// then value or quantity), which is what a slave echoes for codes 5, 6, 15
// and 16 (Modbus application protocol, sections 6.5, 6.6, 6.11, 6.12).
int32_t ExchangeWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station);
