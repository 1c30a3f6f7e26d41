// Placeholder until the CRC lands.
#include "rtu/rtu.h"

uint16_t MB_Crc16(const uint8_t *, int32_t) { return 0; }
void MB_AppendCrc(uint8_t *, int32_t) {}
int32_t MB_CheckCrc(const uint8_t *, int32_t) { return 0; }
