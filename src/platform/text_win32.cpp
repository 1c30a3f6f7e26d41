// UTF-8 to wide characters through the real Win32 call.
#ifdef _WIN32

#include <windows.h>

#include "platform/platform.h"

int32_t MB_MultiByteToWideChar(const char *src, int32_t srcLen, wchar_t *dst, int32_t dstChars) {
    return MultiByteToWideChar(CP_UTF8, 0, src, srcLen, dst, dstChars);
}

#endif
