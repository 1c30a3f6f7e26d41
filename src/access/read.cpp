// Placeholder until the readers land.
#include "access/access.h"

int32_t MB_ReadBlock(PlcConn *, const uint8_t *, uint16_t *, int32_t) { return 0; }
int32_t MB_ReadBits(PlcConn *, const uint8_t *, uint16_t *, int32_t) { return 0; }
int32_t MB_ReadAlignedBits(PlcConn *, const uint8_t *, uint16_t *, int32_t) { return 0; }
int32_t MB_ReadDwords(PlcConn *, const uint8_t *, uint16_t *, int32_t) { return 0; }
int32_t MB_ReadRegs(PlcConn *, const uint8_t *, uint16_t *, int32_t) { return 0; }
void MB_UnpackBits(const uint8_t *, uint16_t *, int32_t, int32_t) {}
void MB_UnpackWords(uint16_t *, const uint8_t *, int32_t) {}
void MB_UnpackDwords(uint16_t *, const uint8_t *, int32_t) {}
