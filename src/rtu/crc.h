// The CRC that closes every Modbus RTU frame. A leaf of its own, so the
// simulator and the host's diagnostics can share the one routine without
// reaching into the exchange.
#pragma once

#include <cstdint>

// The CRC's two bytes behind every frame.
constexpr int32_t kCrcLen = 2;

// CRC-16/MODBUS of `length` bytes, low-order byte in bits 0..7.
uint16_t MB_Crc16(const uint8_t *data, int32_t length);

// The bytes a write's answer repeats of its request (station, function
// code, start address, then value or quantity), under their own CRC.
constexpr int32_t kCrcHeadLen = 6;

// The CRC of `length` (kCrcHeadLen or more) bytes, and at *head the CRC of
// the first kCrcHeadLen of them, in one pass.
uint16_t MB_Crc16WithHead(const uint8_t *data, int32_t length, uint16_t *head);

// Writes `crc` at frame[length] (low) and frame[length + 1] (high).
inline void MB_PutCrc(uint8_t *frame, int32_t length, uint16_t crc) {
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
}

// Writes the CRC of frame[0..length) behind it.
inline void MB_AppendCrc(uint8_t *frame, int32_t length) { MB_PutCrc(frame, length, MB_Crc16(frame, length)); }

// 1 when frame[length], frame[length + 1] hold the CRC of frame[0..length).
// Carried on through its own CRC (low-order byte first), the CRC of a frame
// becomes 0: each of the two bytes cancels the register's low byte as it is
// shifted out. Any other two bytes leave a CRC other than 0, since the last
// two bytes of a message map to its CRC one to one.
inline int32_t MB_CheckCrc(const uint8_t *frame, int32_t length) { return MB_Crc16(frame, length + 2) == 0 ? 1 : 0; }
