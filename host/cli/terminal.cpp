// Terminal facts on POSIX and Win32.
#include "cli/terminal.h"

#include <chrono>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace host {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

bool IsTerminal(FILE *stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

namespace {

// The size of the terminal on standard output, in characters; false when it
// is not a terminal or does not tell.
bool WindowSize(int *columns, int *rows) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        *columns = info.srWindow.Right - info.srWindow.Left + 1;
        *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        return true;
    }
#else
    winsize ws{};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &ws) == 0) {
        *columns = ws.ws_col;
        *rows = ws.ws_row;
        return true;
    }
#endif
    return false;
}

} // namespace

int TerminalColumns() {
    int columns = 0;
    int rows = 0;
    return WindowSize(&columns, &rows) && columns > 0 ? columns : kDefaultColumns;
}

int TerminalRows() {
    int columns = 0;
    int rows = 0;
    return WindowSize(&columns, &rows) && rows > 0 ? rows : kDefaultRows;
}

bool EnableEscapes(FILE *stream) {
#ifdef _WIN32
    HANDLE out = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) {
        return false;
    }
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    (void)stream;
    return true;
#endif
}

std::string IsoTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

} // namespace host
