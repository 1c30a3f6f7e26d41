// The real Win32 calls.
#ifdef _WIN32

#include <windows.h>

#include "platform/platform.h"
#include "platform/platform_os.h"

void OsSleep(uint32_t ms) { Sleep(ms); }

void OsPurgeComm(intptr_t handle, uint32_t flags) { PurgeComm(reinterpret_cast<HANDLE>(handle), flags); }

#endif
