// The host's records as a 32-bit runtime lays them out. A runtime built
// against this contract passes these records by address and reads the entry
// slots by offset, so the 32-bit module must match it byte for byte; the
// entry table itself is checked beside its definition.
#include <cstddef>

#include "mbrtu/host.h"

static_assert(sizeof(MbAddr) == 8, "MbAddr is eight bytes on every build");
static_assert(offsetof(LinkSettings, BaudRate) == 4, "the driver reads the baud rate as the second word");
static_assert(sizeof(TagAddr) == 16 && offsetof(TagAddr, RegName) == 8, "four bytes, RegNo, eight name bytes");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PlcEntry) == 4, "an entry slot holds one 32-bit pointer");
static_assert(PLC_ENTRY_AREA_FULL == 40, "a full entry area: the size word and nine slots");
static_assert(offsetof(PlcConn, EntrySlots) - offsetof(PlcConn, EntryAreaSize) == 4, "the slots follow the size word");
static_assert(sizeof(TagAddr) == 16, "four bytes, RegNo, eight name bytes");
static_assert(sizeof(LinkSettings) == 28, "seven 32-bit words");
static_assert(sizeof(CommPort) == 20, "the handle and four operations");
static_assert(sizeof(InitInfo) == 16 && offsetof(InitInfo, MapDir) == 12, "MapDir is the fourth 32-bit field");
#endif
