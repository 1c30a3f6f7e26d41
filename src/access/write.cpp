// The write entry: one piece of a block write, routed by kind.
#include "access/access.h"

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
