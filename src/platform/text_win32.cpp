// UTF-8 to wide characters, and wide characters to the ANSI code page,
// through the real Win32 calls, which take the code page as an argument and
// leave the process locale alone.
#ifdef _WIN32

#include <windows.h>

#include "platform/platform.h"

int32_t MB_MultiByteToWideChar(const char *src, int32_t srcLen, wchar_t *dst, int32_t dstChars) {
    return MultiByteToWideChar(CP_UTF8, 0, src, srcLen, dst, dstChars);
}

size_t MB_WideToSystemCodePage(char *dst, const wchar_t *src, size_t n) {
    // No best-fit mapping, and any default character used is a failure: a
    // character the code page lacks fails, as wcstombs fails on it.
    BOOL usedDefault = FALSE;
    const int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, -1, nullptr, 0, nullptr, &usedDefault);
    if (needed <= 0 || usedDefault) {
        return static_cast<size_t>(-1);
    }
    const size_t length = static_cast<size_t>(needed) - 1; // without the NUL
    if (dst == nullptr) {
        return length;
    }
    if (n < static_cast<size_t>(needed)) {
        return static_cast<size_t>(-1); // the driver always leaves room for the NUL
    }
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, -1, dst, needed, nullptr, &usedDefault) != needed ||
        usedDefault) {
        return static_cast<size_t>(-1);
    }
    return length;
}

#endif
