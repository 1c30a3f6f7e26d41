// GetLastError() as text, for the Win32 ports and loader.
#ifdef _WIN32

#include "port/win32_error.h"

#include <windows.h>

namespace host {

// Turns a Win32 error code into one line of text, reading the thread's last error before any other
// call can replace it.
std::string LastErrorText() { return ErrorText(GetLastError()); }

std::string ErrorText(unsigned long code) {
    char text[256] = {};
    // No arguments are passed, so inserts such as %1 must stay unexpanded.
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
