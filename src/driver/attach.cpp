// Module attach: the driver runs with the process locale "C", set when the
// module is loaded and, on Windows, again whenever a thread starts.
#include "driver/driver.h"
#include "platform/platform.h"

int32_t MB_OnLoaderNotice(uint32_t reason) {
    switch (reason) {
    case kNoticeProcessAttach:
    case kNoticeThreadAttach:
        MB_SetLocaleC();
        return 1;
    case kNoticeProcessDetach:
    case kNoticeThreadDetach:
        return 1;
    default:
        return 0;
    }
}

#ifdef _WIN32

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return MB_OnLoaderNotice(reason) != 0 ? TRUE : FALSE;
}

#else

// No thread notifications exist here; a load-time constructor gives the
// process attach.
__attribute__((constructor)) static void SetLocaleOnLoad() { MB_OnLoaderNotice(kNoticeProcessAttach); }

#endif
