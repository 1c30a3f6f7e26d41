// The block read/write entry: validation, the port's busy bracket, and the
// cutting of a block into requests the station and the frame can carry.
#include "access/access.h"
#include "regmap/regmap.h"

namespace {

constexpr uint32_t kNoAddressHalf = 0xFFFFFFFFu;
constexpr uint32_t kOffsetMask = 0xFFFFFFu;
constexpr uint8_t kLastStationSlot = kMaxReadLenSlots - 1;
constexpr uint8_t kHighestBitInRegister = 15;
constexpr int32_t kBitsPerRegister = 16;

bool IsBitInRegister(const uint8_t *addr) {
    const uint8_t kind = addr[MBADDR_KIND];
    return kind != MBKIND_BIT && kind != MBKIND_ALIGNED_BIT && addr[MBADDR_BIT] <= kHighestBitInRegister;
}

// The station's configured block length; station 255 has no slot of its own
// and shares the last one.
int32_t LookUpMaxReadLen(const PlcConn *conn, uint8_t station) {
    if (conn == nullptr || conn->Map == nullptr) {
        return 0;
    }
    return conn->Map->MaxReadLen[station < kLastStationSlot ? station : kLastStationSlot];
}

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Kind 2 moves whole 32-bit quantities: two values per Modbus address, so a
// block that is not the last carries an even count, and a station limit of one
// still moves one quantity.
int32_t LimitDwordBlock(int32_t len, int32_t maxDwords) {
    if (len <= 0) {
        return 0;
    }
    len = Smaller(len, maxDwords * 2);
    return len < 2 ? 2 : len & ~1;
}

// Kind 'X' ignores the map's block length; the other kinds take it, within
// what one request of the direction may carry. Kind 1 stays far inside the
// bit limits: a block length is at most 255, the alignment adds at most 7.
inline int32_t LimitBlock(const PlcConn *conn, const uint8_t *addr, int32_t direction) {
    const bool read = direction == PLC_READ;
    if (addr[MBADDR_KIND] == MBKIND_BIT) {
        return read ? kMaxReadBits : kMaxWriteCoils;
    }
    const int32_t len = LookUpMaxReadLen(conn, addr[MBADDR_STATION]);
    switch (addr[MBADDR_KIND]) {
    case MBKIND_ALIGNED_BIT:
        return len;
    case MBKIND_DWORD:
        return LimitDwordBlock(len, read ? kMaxReadDwords : kMaxWriteDwords);
    default:
        return Smaller(len, read ? kMaxReadRegisters : kMaxWriteRegisters);
    }
}

// Bits written inside registers go as one piece: the loop would advance the
// offset by bits as if they were registers. The piece may hold up to 255
// bits; the registers they touch, read back and written, count against the
// station's block length.
bool IsBitWriteRefused(const PlcConn *conn, const uint8_t *addr, int32_t count) {
    if (count > kMaxBitsInRegistersWrite) {
        return true;
    }
    const int32_t registers = (addr[MBADDR_BIT] + count + kBitsPerRegister - 1) / kBitsPerRegister;
    return registers > LimitBlock(conn, addr, PLC_WRITE);
}

// Writes the loop cannot carry out correctly are refused before anything
// goes on the line: an odd number of values for double words leaves the last
// one without its second half.
bool IsWriteRefused(const PlcConn *conn, const uint8_t *addr, int32_t count) {
    if (IsBitInRegister(addr)) {
        return IsBitWriteRefused(conn, addr, count);
    }
    return addr[MBADDR_KIND] == MBKIND_DWORD && count > 1 && count % 2 != 0;
}

int32_t RunBlock(PlcConn *conn, int32_t direction, const uint8_t *addr, uint16_t *values, int32_t n) {
    return direction == PLC_READ ? MB_ReadBlock(conn, addr, values, n) : MB_WriteBlock(conn, addr, values, n);
}

// Blocks run in order; the first that fails ends the transfer, leaving its
// part of the buffer and everything after it as it was. A block's length
// depends on the kind, the station and the direction, which every block of
// the transfer shares, so the longest is worked out once; the offset moves
// on only when another block follows.
int32_t RunBlocks(PlcConn *conn, int32_t direction, uint8_t *addr, uint16_t *values, int32_t count) {
    const int32_t longest = MB_BlockLen(conn, addr, direction, count);
    if (longest <= 0) {
        return 0;
    }
    for (int32_t done = 0;;) {
        const int32_t n = Smaller(count - done, longest);
        if (RunBlock(conn, direction, addr, values + done, n) == 0) {
            return 0;
        }
        done += n;
        if (done >= count) {
            return 1;
        }
        MB_AddrSetOffset(addr, (MB_AddrGetOffset(addr) + MB_BlockAdvance(addr, n)) & kOffsetMask);
    }
}

// Everything between SetBusy 1 and SetBusy 0.
int32_t RunTransfer(PlcConn *conn, int32_t direction, uint8_t *addr, uint16_t *values, int32_t count) {
    if (addr[MBADDR_AREATYPE] == MB_AREA_TYPE_PAIRS && count % 2 != 0) {
        return 0; // these areas move values in pairs only; nothing goes out
    }
    if (direction != PLC_READ && direction != PLC_WRITE) {
        return 0;
    }
    if (direction == PLC_WRITE && IsWriteRefused(conn, addr, count)) {
        return 0;
    }
    if (direction == PLC_WRITE && IsBitInRegister(addr)) {
        return MB_WriteBlock(conn, addr, values, count);
    }
    return RunBlocks(conn, direction, addr, values, count);
}

} // namespace

extern "C" int32_t MBRTU_CALL PLC_ReadWrite(PlcConn *conn, uint32_t addrLow, uint32_t addrHigh, int32_t direction,
                                            uint16_t *values, int32_t count, int32_t /*reserved*/) {
    if (conn == nullptr || conn->Initialised == 0 || values == nullptr || conn->Port == nullptr) {
        return 0;
    }
    if (addrLow == kNoAddressHalf && addrHigh == kNoAddressHalf) {
        return 0;
    }
    uint8_t addr[8];
    MB_AddrToBytes((static_cast<MbAddr>(addrHigh) << 32) | addrLow, addr);
    if (count <= 0) {
        return 1;
    }
    CommPort *port = conn->Port;
    port->Prepare(port, 0);
    port->SetBusy(port, 1);
    const int32_t result = RunTransfer(conn, direction, addr, values, count);
    port->SetBusy(port, 0);
    return result;
}

int32_t MB_BlockLen(const PlcConn *conn, const uint8_t *addr, int32_t direction, int32_t remaining) {
    return Smaller(remaining, LimitBlock(conn, addr, direction));
}

uint32_t MB_BlockAdvance(const uint8_t *addr, int32_t n) {
    if (addr[MBADDR_KIND] == MBKIND_DWORD) {
        return static_cast<uint32_t>((n + 1) / 2); // one Modbus address per 32-bit quantity
    }
    return static_cast<uint32_t>(n);
}
