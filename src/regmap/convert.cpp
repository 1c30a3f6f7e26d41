// Placeholder until the conversion lands.
#include "regmap/regmap.h"

const RegEntry *MB_FindRegEntry(const RegMap *, uint8_t, const char *) { return nullptr; }
const RegArea *MB_FindRegArea(const RegEntry *, uint32_t) { return nullptr; }
extern "C" MbAddr MBRTU_CALL MB_ConvertAddr_new(PlcConn *, const TagAddr *) { return MBADDR_NONE; }
extern "C" int32_t MBRTU_CALL PLC_CanMerge(const TagAddr *, uint32_t, const TagAddr *, uint32_t, int32_t *) { return 0; }
