// The few operating-system calls the driver makes, behind one seam. The
// POSIX build supplies stand-ins with the Win32 meaning; the Win32 build
// calls the real functions. Tests may swap the pause and the purge so that a
// resend runs instantly and every call can be counted.
#pragma once

#include <cstdint>

constexpr uint32_t kPurgeTxClear = 4; // PURGE_TXCLEAR
constexpr uint32_t kPurgeRxClear = 8; // PURGE_RXCLEAR

struct PlatformHooks {
    void (*Sleep)(uint32_t ms);
    void (*PurgeComm)(intptr_t handle, uint32_t flags);
};

// Sleep(ms) on Windows; nanosleep elsewhere.
void MB_Sleep(uint32_t ms);

// PurgeComm(handle, flags) on Windows; tcflush on the descriptor elsewhere
// (harmless on a descriptor that is not a terminal). Result ignored.
void MB_PurgeComm(intptr_t handle, uint32_t flags);

// Replaces the pause and purge for tests; a null member restores the real one.
// Returns the hooks in force before.
PlatformHooks MB_SetPlatformHooks(PlatformHooks hooks);
