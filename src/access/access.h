// Data access: the block read/write entry, its splitting into requests, and
// the Modbus request for each kind of value. Reaches the line only through
// MB_Transact; never calls the OS.
//
// An address here is the 8-byte MbAddr laid out as bytes (see host.h);
// `values` is the host's buffer of 16-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mbrtu/host.h"
#include "mbrtu/tables.h"

constexpr int kReadFrameSize = 260;
constexpr int kSingleWriteFrameSize = 8;
constexpr int kMultiWriteFrameSize = 264;
// The quantities one request may carry (mbrtu/tables.h): the block loop
// never asks for more, whatever block length the map gives. A double word
// of kind 2 takes the room of two registers. Bits written inside registers
// go as one read-back and one write, never cut: 255 bits from bit 15 touch
// 17 registers.
constexpr int32_t kMaxReadBits = MB_MAX_READ_BITS;
constexpr int32_t kMaxReadRegisters = MB_MAX_READ_REGISTERS;
constexpr int32_t kMaxReadDwords = kMaxReadRegisters / 2; // 62
constexpr int32_t kMaxWriteCoils = MB_MAX_WRITE_COILS;
constexpr int32_t kMaxWriteRegisters = MB_MAX_WRITE_REGISTERS;
constexpr int32_t kMaxWriteDwords = kMaxWriteRegisters / 2; // 61
constexpr int32_t kMaxBitsInRegistersWrite = MB_MAX_BITS_IN_REGISTERS_WRITE;

// The 8 address bytes of an MbAddr, and its 24-bit offset in bytes 5 to 7.
// Defined here, so that every reader and writer has them inlined; written
// byte by byte, which the compiler turns into whole loads and stores.
inline void MB_AddrToBytes(MbAddr addr, uint8_t bytes[8]) {
    bytes[0] = static_cast<uint8_t>(addr);
    bytes[1] = static_cast<uint8_t>(addr >> 8);
    bytes[2] = static_cast<uint8_t>(addr >> 16);
    bytes[3] = static_cast<uint8_t>(addr >> 24);
    bytes[4] = static_cast<uint8_t>(addr >> 32);
    bytes[5] = static_cast<uint8_t>(addr >> 40);
    bytes[6] = static_cast<uint8_t>(addr >> 48);
    bytes[7] = static_cast<uint8_t>(addr >> 56);
}
inline uint32_t MB_AddrGetOffset(const uint8_t *addr) {
    return static_cast<uint32_t>(addr[5]) | (static_cast<uint32_t>(addr[6]) << 8) |
           (static_cast<uint32_t>(addr[7]) << 16);
}
inline void MB_AddrSetOffset(uint8_t *addr, uint32_t offset) {
    addr[5] = static_cast<uint8_t>(offset);
    addr[6] = static_cast<uint8_t>(offset >> 8);
    addr[7] = static_cast<uint8_t>(offset >> 16);
}

// Every byte value's row in kMbTableFacts (mbrtu/tables.h), or -1 for a
// code that names no table, built from the rows themselves; the first row
// of a code wins, as in MbTableFactsOf's search.
struct MbTableIndex {
    int8_t Row[256];
    constexpr MbTableIndex() : Row() {
        for (int8_t &row : Row)
            row = -1;
        for (size_t i = sizeof kMbTableFacts / sizeof kMbTableFacts[0]; i-- > 0;)
            Row[kMbTableFacts[i].Code] = static_cast<int8_t>(i);
    }
};
constexpr MbTableIndex kMbTableIndex;

// The facts of table code `code`, nullptr for a code that names no table:
// what MbTableFactsOf finds, by direct index instead of a search, since
// every request asks. Static, like the rows it points into.
static inline const MbTableFacts *MB_TableFactsOf(uint8_t code) {
    const int8_t row = kMbTableIndex.Row[code];
    return row < 0 ? nullptr : &kMbTableFacts[row];
}

extern "C" {
// Slot 3.
int32_t MBRTU_CALL PLC_ReadWrite(PlcConn *conn, uint32_t addrLow, uint32_t addrHigh, int32_t direction,
                                 uint16_t *values, int32_t count, int32_t reserved);
}

// Values the next block of a transfer in `direction` carries: the station's
// block length from the map, within the quantities one request may carry;
// 0 when the map gives none.
int32_t MB_BlockLen(const PlcConn *conn, const uint8_t *addr, int32_t direction, int32_t remaining);

// Modbus addresses a block of n values spans, by which the offset advances.
uint32_t MB_BlockAdvance(const uint8_t *addr, int32_t n);

// Reads: one block by kind, and the readers it dispatches to. A reader
// refuses (0, nothing sent) a table code outside its group, a count above
// what one request may carry, and station 0 (a broadcast, which no station
// answers); on failure `values` is untouched.
int32_t MB_ReadBlock(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n);
int32_t MB_ReadBits(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n);
int32_t MB_ReadAlignedBits(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n);
int32_t MB_ReadDwords(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n);
int32_t MB_ReadRegs(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n);

void MB_UnpackBits(const uint8_t *data, uint16_t *values, int32_t n, int32_t firstBit);
void MB_UnpackWords(uint16_t *values, const uint8_t *data, int32_t n);
// Stores `n` values of the 32-bit quantities in data (low-order word first);
// n may be odd, the last quantity then giving its low-order word only.
void MB_UnpackDwords(uint16_t *values, const uint8_t *data, int32_t n);

// Writes: one piece by kind, and the writers it routes to. A writer refuses
// (0, nothing sent) a count above what one request may carry. To station 0
// a request goes out once as a broadcast and counts as done when it has
// left; the writes that read first (bits inside registers, coils widened to
// a multiple of 8) fail there, since a broadcast cannot be read.
int32_t MB_WriteBlock(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteBits(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteAlignedBits(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteSingleCoil(PlcConn *conn, const uint8_t *addr, uint16_t value);
int32_t MB_WriteCoils(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteSingleReg(PlcConn *conn, const uint8_t *addr, uint16_t value);
int32_t MB_WriteMultiRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteWords(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);
int32_t MB_WriteDwords(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count);

int32_t MB_PackBits(const uint16_t *values, uint8_t *dest, int32_t n, int32_t firstBit);
int32_t MB_PackDwords(const uint16_t *values, uint8_t *dest, int32_t n);
