// Placeholder until the writers land.
#include "access/access.h"

int32_t MB_WriteBlock(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteBits(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteAlignedBits(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteRegs(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteSingleCoil(PlcConn *, const uint8_t *, uint16_t) { return 0; }
int32_t MB_WriteCoils(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteSingleReg(PlcConn *, const uint8_t *, uint16_t) { return 0; }
int32_t MB_WriteMultiRegs(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteWords(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_WriteDwords(PlcConn *, const uint8_t *, const uint16_t *, int32_t) { return 0; }
int32_t MB_PackBits(const uint16_t *, uint8_t *, int32_t, int32_t) { return 1; }
int32_t MB_PackWords(const uint16_t *, uint8_t *, int32_t) { return 1; }
int32_t MB_PackDwords(const uint16_t *, uint8_t *, int32_t) { return 1; }
