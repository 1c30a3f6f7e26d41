// GetLastError() as text, for the Win32 port and loader.
#ifdef _WIN32

#include "port/win32_error.h"

#include <windows.h>

namespace host {

std::string LastErrorText() {
    const DWORD code = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
        out.pop_back();
    }
    return (out.empty() ? "error" : out) + " (" + std::to_string(code) + ")";
}

} // namespace host

#endif
