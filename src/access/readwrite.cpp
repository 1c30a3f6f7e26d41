// The block read/write entry: validation, the port's busy bracket, and the
// cutting of a block into requests the station and the frame can carry.
#include "access/access.h"
#include "regmap/regmap.h"

namespace {

constexpr uint32_t kNoAddressHalf = 0xFFFFFFFFu;
constexpr uint32_t kOffsetMask = 0xFFFFFFu;
constexpr uint8_t kLastStationSlot = kMaxReadLenSlots - 1;
constexpr uint8_t kHighestBitInRegister = 15;
constexpr int32_t kDirectionRead = 0;
constexpr int32_t kDirectionWrite = 1;

bool IsBitInRegister(const uint8_t *addr) {
    const uint8_t kind = addr[MBADDR_KIND];
    return kind != 'X' && kind != MBKIND_ALIGNED_BIT && addr[MBADDR_BIT] <= kHighestBitInRegister;
}

// The station's configured block length; station 255 has no slot of its own
// and shares the last one.
int32_t LookUpMaxReadLen(const PlcConn *conn, uint8_t station) {
    if (conn == nullptr || conn->Map == nullptr) {
        return 0;
    }
    return conn->Map->MaxReadLen[station < kLastStationSlot ? station : kLastStationSlot];
}

// Kind 2 moves whole 32-bit quantities: two values per Modbus address, so a
// block that is not the last carries an even count, and a station limit of one
// still moves one quantity.
int32_t LimitDwordBlock(int32_t len) {
    if (len <= 0) {
        return 0;
    }
    len = len < kMaxDwordsPerRequest * 2 ? len : kMaxDwordsPerRequest * 2;
    return len < 2 ? 2 : len & ~1;
}

int32_t LimitBlock(const PlcConn *conn, const uint8_t *addr) {
    const int32_t len = LookUpMaxReadLen(conn, addr[MBADDR_STATION]);
    switch (addr[MBADDR_KIND]) {
    case MBKIND_ALIGNED_BIT:
        return len; // at most 255 bits, and the aligned request adds at most 7
    case MBKIND_DWORD:
        return LimitDwordBlock(len);
    default:
        return len < kMaxRegsPerRequest ? len : kMaxRegsPerRequest;
    }
}

// Writes the loop cannot carry out correctly are refused before anything
// goes on the line: an odd number of values for double words leaves the last
// one without its second half, and a bit-inside-register write split in
// blocks would advance the offset by bits as if they were registers.
bool IsWriteRefused(const PlcConn *conn, const uint8_t *addr, int32_t count) {
    if (IsBitInRegister(addr)) {
        return MB_BlockLen(conn, addr, count) < count;
    }
    return addr[MBADDR_KIND] == MBKIND_DWORD && count > 1 && count % 2 != 0;
}

int32_t RunBlock(PlcConn *conn, int32_t direction, const uint8_t *addr, uint16_t *values, int32_t n) {
    return direction == kDirectionRead ? MB_ReadBlock(conn, addr, values, n) : MB_WriteBlock(conn, addr, values, n);
}

// Blocks run in order; the first that fails ends the transfer, leaving its
// part of the buffer and everything after it as it was.
int32_t RunBlocks(PlcConn *conn, int32_t direction, uint8_t *addr, uint16_t *values, int32_t count) {
    for (int32_t done = 0; done < count;) {
        const int32_t n = MB_BlockLen(conn, addr, count - done);
        if (n <= 0 || RunBlock(conn, direction, addr, values + done, n) == 0) {
            return 0;
        }
        done += n;
        MB_AddrSetOffset(addr, (MB_AddrGetOffset(addr) + MB_BlockAdvance(addr, n)) & kOffsetMask);
    }
    return 1;
}

// Everything between SetBusy 1 and SetBusy 0.
int32_t RunTransfer(PlcConn *conn, int32_t direction, uint8_t *addr, uint16_t *values, int32_t count) {
    if (addr[MBADDR_AREATYPE] == kAreaTypeEvenOnly && count % 2 != 0) {
        return 1; // an odd count on these areas is acknowledged without a transfer
    }
    if (direction != kDirectionRead && direction != kDirectionWrite) {
        return 0;
    }
    if (direction == kDirectionWrite && IsWriteRefused(conn, addr, count)) {
        return 0;
    }
    return RunBlocks(conn, direction, addr, values, count);
}

} // namespace

void MB_AddrToBytes(MbAddr addr, uint8_t bytes[8]) {
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(addr >> (8 * i));
}
uint32_t MB_AddrGetOffset(const uint8_t *addr) {
    return static_cast<uint32_t>(addr[5]) | (static_cast<uint32_t>(addr[6]) << 8) |
           (static_cast<uint32_t>(addr[7]) << 16);
}
void MB_AddrSetOffset(uint8_t *addr, uint32_t offset) {
    addr[5] = static_cast<uint8_t>(offset);
    addr[6] = static_cast<uint8_t>(offset >> 8);
    addr[7] = static_cast<uint8_t>(offset >> 16);
}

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

int32_t MB_BlockLen(const PlcConn *conn, const uint8_t *addr, int32_t remaining) {
    const int32_t limit = addr[MBADDR_KIND] == 'X' ? kMaxBitsPerRequest : LimitBlock(conn, addr);
    return remaining < limit ? remaining : limit;
}

uint32_t MB_BlockAdvance(const uint8_t *addr, int32_t n) {
    if (addr[MBADDR_KIND] == MBKIND_DWORD) {
        return static_cast<uint32_t>((n + 1) / 2); // one Modbus address per 32-bit quantity
    }
    return static_cast<uint32_t>(n);
}
