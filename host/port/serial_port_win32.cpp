// The serial CommPort's device side on a Win32 COM port: CreateFile on
// \\.\COMn, the line settings through SetCommState, ReadFile and WriteFile.
// Handle is the port's HANDLE, so the driver's PurgeComm acts on the same
// port. The time-outs keep the meaning the header gives them: every wait of a
// read is one ReadFile whose time-outs (SetCommTimeouts) make it return what
// has arrived as soon as anything has, or nothing once the wait is over;
// between the waits the port counts the response deadline and the
// inter-character gaps itself (serial_port_common.cpp, shared with the POSIX
// port).
#ifdef _WIN32

#include "port/serial_port.h"
#include "port/serial_port_common.h"
#include "port/win32_error.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace host {
namespace {

using namespace serial_detail;

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr DWORD kQueueBytes = 4096;

const int32_t kBauds[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

HANDLE HandleOf(const SerialPort *port) { return reinterpret_cast<HANDLE>(port->Port.Handle); }

// "COM5", "com12" and "\\.\COM5" all name \\.\COM5: ports above COM9 open
// only through the device namespace.
std::string DeviceName(const std::string &path) {
    return path.rfind(kDevicePrefix, 0) == 0 ? path : kDevicePrefix + path;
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

} // namespace

namespace serial_detail {

bool BaudSupported(int32_t rate) { return std::find(std::begin(kBauds), std::end(kBauds), rate) != std::end(kBauds); }

void PrintStamp(FILE *out) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::fprintf(out, "%02u:%02u:%02u.%03u ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

void PurgeInput(SerialPort *port) { PurgeComm(HandleOf(port), PURGE_RXCLEAR); }

int32_t ReadRaw(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs, int64_t /*nowUs*/) {
    for (;;) {
        const int32_t waitMs = MsUntil(deadlineUs);
        if (waitMs == 0) {
            return 0;
        }
        const int32_t r = ReadOnce(port, buffer, n, waitMs);
        if (r != 0) {
            return r;
        }
        // Nothing within this wait; the deadline decides whether to wait again.
    }
}

// A COM port cannot be looked at without a wait: ReadFile's shortest is a
// millisecond. The purge drops what has arrived instead.
int32_t ReadArrived(SerialPort *, uint8_t *, int32_t) { return 0; }

int32_t WriteRaw(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs) {
    if (waitUs > 0) {
        return kLineNotFree; // the input cannot be watched without taking it
    }
    int32_t sent = 0;
    while (sent < n) {
        DWORD w = 0;
        if (!WriteFile(HandleOf(port), buffer + sent, static_cast<DWORD>(n - sent), &w, nullptr) || w == 0) {
            break;
        }
        sent += static_cast<int32_t>(w);
    }
    FlushFileBuffers(HandleOf(port));
    return sent;
}

const PortTransport kSerialTransport = {ReadRaw, ReadArrived, WriteRaw, PurgeInput, nullptr, SerialClose, false};

} // namespace serial_detail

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
    InstallOperations(port, reinterpret_cast<intptr_t>(handle), config, &kSerialTransport);
    port->Name = path;
    SerialTraceNote(port, path + " " + std::to_string(config.BaudRate) + " 8" + config.Parity +
                              std::to_string(config.StopBits) + (config.Echo ? ", echo removed" : ""));
    return true;
}

void SerialClose(SerialPort *port) {
    HANDLE handle = HandleOf(port);
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        SerialKeepSilence(port); // a broadcast's turnaround outlasts the port
    }
    SerialFlushTrace(port);
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
        CloseHandle(handle);
    }
    port->Port.Handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

} // namespace host

#endif
