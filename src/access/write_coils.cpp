// Coil writes: kinds 'X' and 1, with function codes 5 and 15, and the
// aligned form of kind 1 that widens a block down to a multiple of 8.
#include "access/access.h"
#include "access/write_frame.h"

namespace {

constexpr uint8_t kCoilOn = 0xFF; // 0xFF00 turns a coil on, 0x0000 off
constexpr int32_t kCoilReadBackSize = 8;
constexpr uint32_t kCoilAlignment = 8;

// The function code of a write of one coil of this table (5, or 15 for
// table 'F'); false for a table whose coils the driver does not write.
bool CoilWriteOf(uint8_t table, uint8_t *single) {
    const MbTableFacts *facts = MB_TableFactsOf(table);
    if (facts == nullptr || facts->IsBits == 0 || facts->WriteSingle == 0) {
        return false;
    }
    *single = facts->WriteSingle;
    return true;
}

// Function code 15 from `start`: the `headCount` states of `head` first,
// then the `count` caller's values. Refuses, before anything is sent, a
// quantity above what one request may carry.
int32_t SendCoils(PlcConn *conn, const uint8_t *addr, uint32_t start, const uint16_t *head, int32_t headCount,
                  const uint16_t *values, int32_t count) {
    if (count < 1 || count > kMaxWriteCoils - headCount) {
        return 0;
    }
    const int32_t quantity = headCount + count;
    const int32_t dataBytes = (quantity + 7) / 8;
    uint8_t frame[kMultiWriteFrameSize] = {};
    PutWriteHeader(frame, addr[MBADDR_STATION], MB_FC_WRITE_MULTIPLE_COILS, start);
    PutWireWord(frame + 4, static_cast<uint32_t>(quantity));
    frame[6] = static_cast<uint8_t>(dataBytes);
    MB_PackBits(head, frame + kMultiWriteHeaderLen, headCount, 0);
    MB_PackBits(values, frame + kMultiWriteHeaderLen, count, headCount);
    return ExchangeWrite(conn, frame, kMultiWriteHeaderLen + dataBytes, addr[MBADDR_STATION]);
}

// Reads back the coils between the multiple of 8 below the start and the
// start, and writes them unchanged in front of the caller's values. The
// read and the write are two exchanges: a change made in between to those
// coils is overwritten.
int32_t WriteCoilsFromAlignedStart(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    const uint32_t start = MB_AddrGetOffset(addr);
    const int32_t lead = static_cast<int32_t>(start % kCoilAlignment);
    if (lead == 0) {
        return MB_WriteCoils(conn, addr, values, count);
    }
    if (count > kMaxWriteCoils - lead) { // before adding: a count near its type's limit would wrap
        return 0;
    }
    uint8_t aligned[sizeof(MbAddr)];
    for (size_t i = 0; i < sizeof(MbAddr); ++i) {
        aligned[i] = addr[i];
    }
    const uint32_t alignedStart = start - static_cast<uint32_t>(lead);
    MB_AddrSetOffset(aligned, alignedStart);
    uint16_t head[kCoilReadBackSize] = {};
    if (MB_ReadAlignedBits(conn, aligned, head, lead) != 1) {
        return 0;
    }
    return SendCoils(conn, addr, alignedStart, head, lead, values, count);
}

} // namespace

int32_t MB_WriteSingleCoil(PlcConn *conn, const uint8_t *addr, uint16_t value) {
    uint8_t frame[kSingleWriteFrameSize] = {};
    PutWriteHeader(frame, addr[MBADDR_STATION], MB_FC_WRITE_SINGLE_COIL, MB_AddrGetOffset(addr));
    frame[4] = value != 0 ? kCoilOn : 0x00;
    frame[5] = 0x00;
    return ExchangeWrite(conn, frame, kSingleWriteRequestLen, addr[MBADDR_STATION]);
}

int32_t MB_WriteCoils(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    return SendCoils(conn, addr, MB_AddrGetOffset(addr), nullptr, 0, values, count);
}

int32_t MB_WriteBits(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    uint8_t single = 0;
    if (count < 1 || !CoilWriteOf(addr[MBADDR_TABLE], &single)) {
        return 0;
    }
    if (single == MB_FC_WRITE_SINGLE_COIL && count == 1) {
        return MB_WriteSingleCoil(conn, addr, values[0]);
    }
    return MB_WriteCoils(conn, addr, values, count);
}

int32_t MB_WriteAlignedBits(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    uint8_t single = 0;
    if (count < 1 || !CoilWriteOf(addr[MBADDR_TABLE], &single)) {
        return 0;
    }
    if (single == MB_FC_WRITE_MULTIPLE_COILS) {
        return MB_WriteCoils(conn, addr, values, count);
    }
    // A single coil needs no neighbours: it goes out at its own address.
    if (count == 1) {
        return MB_WriteSingleCoil(conn, addr, values[0]);
    }
    return WriteCoilsFromAlignedStart(conn, addr, values, count);
}
