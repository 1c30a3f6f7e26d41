// Placeholder until initialisation lands.
#include "mbrtu/host.h"

extern "C" MBRTU_EXPORT int32_t MBRTU_CALL PLC_Init(PlcConn *, const InitInfo *) { return 0; }
