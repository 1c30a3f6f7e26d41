// Placeholder until the exchange lands.
#include "rtu/rtu.h"

int32_t MB_CharAttempts(int32_t, int32_t) { return 0; }
int32_t MB_HuntStation(PlcConn *, uint8_t *, uint8_t) { return 0; }
int32_t MB_Transact(PlcConn *, uint8_t *, int32_t, int32_t, uint8_t) { return 0; }
