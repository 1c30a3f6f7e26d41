// The CRC that closes every Modbus RTU frame. A leaf of its own, so the
// simulator and the host's diagnostics can share the one routine without
// reaching into the exchange.
#pragma once

#include <cstdint>

// CRC-16/MODBUS of `length` bytes, low-order byte in bits 0..7.
uint16_t MB_Crc16(const uint8_t *data, int32_t length);

// Writes the CRC of frame[0..length) at frame[length] (low) and frame[length + 1] (high).
void MB_AppendCrc(uint8_t *frame, int32_t length);

// 1 when frame[length], frame[length + 1] hold the CRC of frame[0..length).
int32_t MB_CheckCrc(const uint8_t *frame, int32_t length);
