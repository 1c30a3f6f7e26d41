// The serial CommPort on a Win32 COM port: CreateFile on \\.\COMn, the line
// settings through SetCommState, ReadFile and WriteFile. Handle is the port's
// HANDLE, so the driver's PurgeComm acts on the same port. The time-outs keep
// the meaning the header gives them: every wait of a read is one ReadFile
// whose time-outs (SetCommTimeouts) make it return what has arrived as soon as
// anything has, or nothing once the wait is over; between the waits the port
// counts the response deadline and the inter-character gaps itself.
#ifdef _WIN32

#include "serial_port.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace host {
namespace {

constexpr int64_t kUsPerMs = 1000;
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr DWORD kQueueBytes = 4096;

const int32_t kBauds[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t MsUntil(int64_t deadlineUs) {
    const int64_t left = deadlineUs - NowUs();
    return left <= 0 ? 0 : static_cast<int32_t>((left + kUsPerMs - 1) / kUsPerMs);
}

HANDLE HandleOf(const SerialPort *port) { return reinterpret_cast<HANDLE>(port->Port.Handle); }

SerialPort *PortOf(CommPort *port) { return reinterpret_cast<SerialPort *>(port); }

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

// "COM5", "com12" and "\\.\COM5" all name \\.\COM5: ports above COM9 open
// only through the device namespace.
std::string DeviceName(const std::string &path) {
    return path.rfind(kDevicePrefix, 0) == 0 ? path : kDevicePrefix + path;
}

// Local time of day with milliseconds, as the POSIX port stamps its trace.
void PrintStamp(FILE *out) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::fprintf(out, "%02u:%02u:%02u.%03u ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

void PrintHex(FILE *out, const uint8_t *bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        std::fprintf(out, " %02X", bytes[i]);
    }
}

void RecordReceived(SerialPort *port, const uint8_t *bytes, int32_t n) {
    if (port->Trace == nullptr || n <= 0) {
        return;
    }
    if (port->ReceivedCount == 0) {
        port->FirstByteAtUs = NowUs();
    }
    const int32_t room = kTraceCapacity - std::min(port->ReceivedCount, kTraceCapacity);
    std::memcpy(port->Received + (kTraceCapacity - room), bytes, static_cast<size_t>(std::min(room, n)));
    port->ReceivedCount += n;
}

void TraceSent(SerialPort *port, const uint8_t *bytes, int32_t n) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "TX %3d:", static_cast<int>(n));
    PrintHex(port->Trace, bytes, n);
    std::fputc('\n', port->Trace);
    std::fflush(port->Trace);
}

void TraceSilence(SerialPort *port) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX   0: no response within %d ms\n", static_cast<int>(port->ResponseTimeoutMs));
    std::fflush(port->Trace);
}

// One wait of at most waitMs: ReadFile returns at once with what the port
// holds, or with the first bytes to arrive, or with nothing when the wait
// passes (ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD).
// Returns the count, or -1 on an error.
int32_t ReadOnce(SerialPort *port, uint8_t *buffer, int32_t n, int32_t waitMs) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    // The rule holds for a constant above 0 only.
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max(waitMs, 1));
    if (!SetCommTimeouts(HandleOf(port), &timeouts)) {
        return -1;
    }
    ++port->PollCalls;
    DWORD got = 0;
    if (!ReadFile(HandleOf(port), buffer, static_cast<DWORD>(n), &got, nullptr)) {
        return -1;
    }
    ++port->ReadCalls;
    return static_cast<int32_t>(got);
}

int32_t MBRTU_CALL OnPrepare(CommPort *port, int32_t) {
    // Drops a late answer to an earlier call before the new call's first
    // request, so it cannot pass for the new response.
    PurgeComm(HandleOf(PortOf(port)), PURGE_RXCLEAR);
    return 1;
}

int32_t MBRTU_CALL OnSetBusy(CommPort *, int32_t) { return 1; }

int32_t FirstByteTimeoutMs(const SerialPort *port, bool hunting) {
    if (!hunting) {
        return port->CharTimeoutMs;
    }
    if (!port->Awaiting) {
        return port->ResponseTimeoutMs;
    }
    return std::max(MsUntil(port->DeadlineUs), port->CharTimeoutMs);
}

int32_t MBRTU_CALL OnReadBytes(CommPort *commPort, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    SerialPort *port = PortOf(commPort);
    const bool hunting = settings != nullptr;
    const int32_t got = SerialRead(port, buffer, n, FirstByteTimeoutMs(port, hunting), port->CharTimeoutMs);
    if (!hunting) {
        if (port->Awaiting && port->ReceivedCount == 0) {
            TraceSilence(port);
        }
        SerialFlushTrace(port);
        port->Awaiting = false;
    }
    return got;
}

int32_t MBRTU_CALL OnWriteBytes(CommPort *commPort, const LinkSettings *, const uint8_t *buffer, int32_t n) {
    return SerialWrite(PortOf(commPort), buffer, n);
}

bool CheckConfig(const SerialConfig &config, std::string *error) {
    if (std::find(std::begin(kBauds), std::end(kBauds), config.BaudRate) == std::end(kBauds)) {
        *error = "unsupported baud rate " + std::to_string(config.BaudRate) + " (supported: " + SerialSupportedBauds() +
                 ")";
        return false;
    }
    if (config.Parity != 'N' && config.Parity != 'E' && config.Parity != 'O') {
        *error = std::string("parity must be N, E or O, not '") + config.Parity + "'";
        return false;
    }
    if (config.StopBits != 1 && config.StopBits != 2) {
        *error = "stop bits must be 1 or 2, not " + std::to_string(config.StopBits);
        return false;
    }
    if (config.ResponseTimeoutMs <= 0 || config.CharTimeoutMs < 0) {
        *error = "time-outs must be positive";
        return false;
    }
    return true;
}

// Raw 8-bit characters at the configured rate, parity and stop bits; no flow
// control and no character substitution, errors do not stop the port.
bool ApplyLineSettings(HANDLE handle, const SerialConfig &config, std::string *error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        *error = "not a serial port: " + LastErrorText();
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(config.BaudRate);
    dcb.ByteSize = 8;
    dcb.Parity = config.Parity == 'E' ? EVENPARITY : config.Parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.StopBits = config.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = config.Parity != 'N' ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb)) {
        *error = "cannot apply the line settings: " + LastErrorText();
        return false;
    }
    return true;
}

// A write may take as long as its bytes need on the line, and the response
// time-out on top.
bool ApplyWriteTimeout(HANDLE handle, const SerialConfig &config) {
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutMultiplier =
        static_cast<DWORD>((kBitsPerCharacter * 1000 + config.BaudRate - 1) / config.BaudRate);
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(config.ResponseTimeoutMs);
    return SetCommTimeouts(handle, &timeouts) != 0;
}

void InstallOperations(SerialPort *port, HANDLE handle, const SerialConfig &config) {
    port->Port.Handle = reinterpret_cast<intptr_t>(handle);
    port->Port.Prepare = OnPrepare;
    port->Port.SetBusy = OnSetBusy;
    port->Port.ReadBytes = OnReadBytes;
    port->Port.WriteBytes = OnWriteBytes;
    port->Fd = -1;
    port->OwnsFd = true;
    port->ResponseTimeoutMs = config.ResponseTimeoutMs;
    port->CharTimeoutMs = config.CharTimeoutMs > 0 ? config.CharTimeoutMs : CharTimeoutForBaud(config.BaudRate);
    port->Trace = config.Trace;
    port->Awaiting = false;
    port->ReceivedCount = 0;
}

} // namespace

int32_t CharTimeoutForBaud(int32_t baud) {
    constexpr int32_t kFixedTimingAbove = 19200; // bit/s
    if (baud <= 0 || baud > kFixedTimingAbove) {
        return kCharTimeoutFloorMs;
    }
    // 1.5 characters = 16.5 bits; in ms, rounded up: ceil(16500 / baud).
    constexpr int64_t kMilliBitsPerGap = 3 * kBitsPerCharacter * 1000 / 2;
    const int64_t ms = (kMilliBitsPerGap + baud - 1) / baud;
    return std::max(static_cast<int32_t>(ms), kCharTimeoutFloorMs);
}

std::string SerialSupportedBauds() {
    std::string text;
    for (int32_t rate : kBauds) {
        text += (text.empty() ? "" : ", ") + std::to_string(rate);
    }
    return text;
}

bool SerialOpen(SerialPort *port, const std::string &path, const SerialConfig &config, std::string *error) {
    if (!CheckConfig(config, error)) {
        return false;
    }
    // No sharing: a second master on the same line would garble both.
    HANDLE handle = CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + ": " + LastErrorText();
        return false;
    }
    std::string why;
    SetupComm(handle, kQueueBytes, kQueueBytes);
    if (!ApplyLineSettings(handle, config, &why) || !ApplyWriteTimeout(handle, config)) {
        *error = path + ": " + (why.empty() ? "cannot set the time-outs: " + LastErrorText() : why);
        CloseHandle(handle);
        return false;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    InstallOperations(port, handle, config);
    return true;
}

void SerialClose(SerialPort *port) {
    SerialFlushTrace(port);
    HANDLE handle = HandleOf(port);
    if (port->OwnsFd && handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        CloseHandle(handle);
    }
    port->Port.Handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

int32_t SerialRead(SerialPort *port, uint8_t *buffer, int32_t n, int32_t firstTimeoutMs, int32_t gapTimeoutMs) {
    int32_t got = 0;
    int64_t deadline = NowUs() + static_cast<int64_t>(firstTimeoutMs) * kUsPerMs;
    while (got < n) {
        const int32_t waitMs = MsUntil(deadline);
        if (waitMs == 0) {
            break;
        }
        const int32_t r = ReadOnce(port, buffer + got, n - got, waitMs);
        if (r < 0) {
            return got > 0 ? got : -1;
        }
        if (r == 0) {
            continue; // the wait passed; the deadline decides
        }
        RecordReceived(port, buffer + got, r);
        port->BytesReceived += static_cast<uint64_t>(r);
        got += r;
        deadline = NowUs() + static_cast<int64_t>(gapTimeoutMs) * kUsPerMs;
    }
    return got;
}

int32_t SerialWrite(SerialPort *port, const uint8_t *buffer, int32_t n) {
    SerialFlushTrace(port);
    int32_t sent = 0;
    while (sent < n) {
        DWORD w = 0;
        if (!WriteFile(HandleOf(port), buffer + sent, static_cast<DWORD>(n - sent), &w, nullptr) || w == 0) {
            break;
        }
        sent += static_cast<int32_t>(w);
    }
    // The response time-out counts from the moment the request has left.
    FlushFileBuffers(HandleOf(port));
    TraceSent(port, buffer, sent);
    ++port->Requests;
    port->Awaiting = true;
    port->WrittenAtUs = NowUs();
    port->DeadlineUs = port->WrittenAtUs + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    return sent;
}

void SerialFlushTrace(SerialPort *port) {
    if (port->Trace == nullptr || port->ReceivedCount == 0) {
        return;
    }
    const int32_t kept = std::min(port->ReceivedCount, kTraceCapacity);
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX %3d:", static_cast<int>(port->ReceivedCount));
    PrintHex(port->Trace, port->Received, kept);
    if (kept < port->ReceivedCount) {
        std::fprintf(port->Trace, " ...");
    }
    if (port->Awaiting) {
        const double afterMs = static_cast<double>(port->FirstByteAtUs - port->WrittenAtUs) / kUsPerMs;
        std::fprintf(port->Trace, "  (first byte %.1f ms after the request)", afterMs);
    }
    std::fputc('\n', port->Trace);
    std::fflush(port->Trace);
    port->ReceivedCount = 0;
}

LinkSettings SerialLinkSettings(const SerialConfig &config, int32_t charTimeoutMs) {
    LinkSettings s{};
    s.PortNo = 0;
    s.BaudRate = config.BaudRate;
    s.DataBits = 8;
    s.Parity = config.Parity;
    s.StopBits = config.StopBits;
    s.ResponseTimeoutMs = config.ResponseTimeoutMs;
    s.CharTimeoutMs = charTimeoutMs;
    return s;
}

} // namespace host

#endif
