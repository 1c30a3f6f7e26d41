// Placeholder until the read/write entry lands.
#include "access/access.h"

void MB_AddrToBytes(MbAddr addr, uint8_t bytes[8]) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(addr >> (8 * i));
}
uint32_t MB_AddrGetOffset(const uint8_t *addr) {
    return static_cast<uint32_t>(addr[5]) | (static_cast<uint32_t>(addr[6]) << 8) | (static_cast<uint32_t>(addr[7]) << 16);
}
void MB_AddrSetOffset(uint8_t *addr, uint32_t offset) {
    addr[5] = static_cast<uint8_t>(offset);
    addr[6] = static_cast<uint8_t>(offset >> 8);
    addr[7] = static_cast<uint8_t>(offset >> 16);
}
extern "C" int32_t MBRTU_CALL PLC_ReadWrite(PlcConn *, uint32_t, uint32_t, int32_t, uint16_t *, int32_t, int32_t) { return 0; }
int32_t MB_BlockLen(const PlcConn *, const uint8_t *, int32_t) { return 0; }
uint32_t MB_BlockAdvance(const uint8_t *, int32_t n) { return static_cast<uint32_t>(n); }
