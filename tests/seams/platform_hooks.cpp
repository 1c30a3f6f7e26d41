// The test library's pause and purge: the system's, unless a test swapped
// them. Linked in place of the module's src/platform/os_calls.cpp.
#include "seams/platform_hooks.h"

#include "platform/platform_os.h"

namespace {

PlatformHooks g_hooks{nullptr, nullptr};

} // namespace

void MB_Sleep(uint32_t ms) {
    if (g_hooks.Sleep) {
        g_hooks.Sleep(ms);
        return;
    }
    OsSleep(ms);
}

void MB_PurgeComm(intptr_t handle, uint32_t flags) {
    if (g_hooks.PurgeComm) {
        g_hooks.PurgeComm(handle, flags);
        return;
    }
    OsPurgeComm(handle, flags);
}

PlatformHooks MB_SetPlatformHooks(PlatformHooks hooks) {
    PlatformHooks before = g_hooks;
    g_hooks = hooks;
    return before;
}
