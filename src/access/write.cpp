// The write entry: one piece of a block write, routed by kind, and the
// request header and echo check that every write request shares.
#include "access/access.h"
#include "access/write_frame.h"
#include "rtu/rtu.h"

namespace {

constexpr int kEchoFirst = 2; // start address, then value or quantity
constexpr int kEchoLen = 4;

} // namespace

void PutWireWord(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Only the low 16 bits of the 24-bit offset go on the wire.
void PutWriteHeader(uint8_t *frame, uint8_t station, uint8_t functionCode, uint32_t start) {
    frame[0] = station;
    frame[1] = functionCode;
    PutWireWord(frame + 2, start);
}

// The exchange overwrites the request with the answer, so the bytes the
// answer must repeat are kept aside first. A broadcast has no answer.
int32_t ExchangeWrite(PlcConn *conn, uint8_t *frame, int32_t requestLen, uint8_t station) {
    if (station == kBroadcastStation) {
        return MB_Broadcast(conn, frame, requestLen);
    }
    uint8_t sent[kEchoLen];
    for (int i = 0; i < kEchoLen; ++i) {
        sent[i] = frame[kEchoFirst + i];
    }
    if (MB_Transact(conn, frame, requestLen, kWriteResponseLen, station) != 1) {
        return 0;
    }
    for (int i = 0; i < kEchoLen; ++i) {
        if (frame[kEchoFirst + i] != sent[i]) {
            return 0;
        }
    }
    return 1;
}

int32_t MB_WriteBlock(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    switch (addr[MBADDR_KIND]) {
    case MBKIND_BIT:
        return MB_WriteBits(conn, addr, values, count);
    case MBKIND_ALIGNED_BIT:
        return MB_WriteAlignedBits(conn, addr, values, count);
    default:
        return MB_WriteRegs(conn, addr, values, count);
    }
}
