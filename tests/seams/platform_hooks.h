// Test seam of the platform layer: the pause and the purge that the driver's
// exchange calls (MB_Sleep, MB_PurgeComm) can be swapped, so that a resend
// runs instantly and every call can be counted. Only the test library has
// it; the module calls the system.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct PlatformHooks {
    void (*Sleep)(uint32_t ms);
    void (*PurgeComm)(intptr_t handle, uint32_t flags);
};

// Replaces the pause and purge; a null member restores the real one.
// Returns the hooks in force before.
PlatformHooks MB_SetPlatformHooks(PlatformHooks hooks);
