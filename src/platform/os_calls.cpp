// The module's pause and purge: the system's own. The test library links
// swappable ones instead (tests/seams/platform_hooks.cpp).
#include "platform/platform.h"
#include "platform/platform_os.h"

void MB_Sleep(uint32_t ms) { OsSleep(ms); }

void MB_PurgeComm(intptr_t handle, uint32_t flags) { OsPurgeComm(handle, flags); }
