// The serial CommPort on POSIX termios; the reasoning behind the time-outs is
// in the header. The Windows port is serial_port_win32.cpp.
#ifndef _WIN32

#include "serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

// Carries request and response bytes over a termios descriptor, through callbacks installed in a
// CommPort. Opening or attaching checks the configuration, sets the line raw and only then fills
// in the SerialPort that the later calls share. A write drains the line, then starts the response
// deadline and sets Awaiting; reads wait in poll() for the first byte and, after each chunk, for
// the shorter gap time-out. A read without link settings ends the exchange: it prints the
// collected bytes as one trace line and clears Awaiting.
constexpr int64_t kUsPerMs = 1000;

struct BaudCode {
    int32_t rate;
    speed_t code;
};

// Both the lookup and the list in the error text come from this table, so the message names
// exactly the rates this build accepts.
const BaudCode kBauds[] = {
    {300, B300},         {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
    {4800, B4800},       {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

// Monotonic, so setting the system clock neither stretches nor cuts short a deadline.
int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Rounds up, so poll() does not wake before the deadline: 1200 us left gives 2 ms, 1 us gives 1
// ms. A passed deadline gives 0, which makes poll() check without waiting, never the negative
// value that would wait forever.
int32_t MsUntil(int64_t deadlineUs) {
    const int64_t left = deadlineUs - NowUs();
    if (left <= 0) {
        return 0;
    }
    return static_cast<int32_t>((left + kUsPerMs - 1) / kUsPerMs);
}

bool FindBaud(int32_t rate, speed_t *code) {
    for (const BaudCode &b : kBauds) {
        if (b.rate == rate) {
            *code = b.code;
            return true;
        }
    }
    return false;
}

// A pseudo-terminal has no parity: the kernel may drop PARENB, and the C
// library then reports the whole change as refused although the rest of it
// was applied. Such a line carries the bytes all the same.
bool ParityRefusedByPty(int fd, const SerialConfig &config) {
    constexpr unsigned kPtySlaveFirstMajor = 136; // UNIX98_PTY_SLAVE_MAJOR
    constexpr unsigned kPtySlaveMajors = 8;
    struct stat st {};
    // errno is tested first because fstat() may overwrite it; the call must directly follow the
    // failed tcsetattr().
    if (errno != EINVAL || config.Parity == 'N' || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned m = major(st.st_rdev);
    // Majors 136 to 143 are pseudo-terminal slaves; on other devices a refused parity stays an
    // error.
    return m >= kPtySlaveFirstMajor && m < kPtySlaveFirstMajor + kPtySlaveMajors;
}

// Valid only while the CommPort is the first member of SerialPort, so that both share one address.
SerialPort *PortOf(CommPort *port) { return reinterpret_cast<SerialPort *>(port); }

// Wall-clock time of day with milliseconds: lines of two traces (host and
// simulator) can be laid side by side.
void PrintStamp(FILE *out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    std::fprintf(out, "%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000000);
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
    // Bytes past the capacity are counted but not stored: with room for 10 and 16 arriving, 10 are
    // copied and ReceivedCount still grows by 16. SerialFlushTrace sees the difference and prints
    // "...".
    const int32_t room = kTraceCapacity - std::min(port->ReceivedCount, kTraceCapacity);
    std::memcpy(port->Received + (kTraceCapacity - room), bytes, static_cast<size_t>(std::min(room, n)));
    port->ReceivedCount += n;
}

void TraceSent(SerialPort *port, const uint8_t *bytes, int32_t n) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "TX %3d:", n);
    PrintHex(port->Trace, bytes, n);
    std::fputc('\n', port->Trace);
    std::fflush(port->Trace);
}

void TraceSilence(SerialPort *port) {
    if (port->Trace == nullptr) {
        return;
    }
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX   0: no response within %d ms\n", port->ResponseTimeoutMs);
    std::fflush(port->Trace);
}

// Waits for input on the descriptor: 1 ready, 0 time-out, -1 error or hang-up.
int WaitReadable(SerialPort *port, int64_t deadlineUs) {
    for (;;) {
        pollfd pfd{port->Fd, POLLIN, 0};
        ++port->PollCalls;
        const int r = poll(&pfd, 1, MsUntil(deadlineUs));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return r;
        }
        // Input is checked before the error flags, so bytes that arrived ahead of a hang-up are
        // still read.
        if ((pfd.revents & POLLIN) != 0) {
            return 1;
        }
        return -1; // POLLERR, POLLHUP or POLLNVAL without data
    }
}

int32_t MBRTU_CALL OnPrepare(CommPort *port, int32_t) {
    // Drops a late answer to an earlier call before the new call's first
    // request, so it cannot pass for the new response.
    tcflush(PortOf(port)->Fd, TCIFLUSH);
    return 1;
}

int32_t MBRTU_CALL OnSetBusy(CommPort *, int32_t) { return 1; }

// While hunting for a response, the wait is what remains of the response time-out: with 1000 ms
// allowed and 300 ms gone since the write, 700 ms. It never falls below the character time-out, so
// bytes arriving right at the deadline still get a chance. Outside the hunt, a frame is already
// running and only the character time-out applies.
int32_t FirstByteTimeoutMs(const SerialPort *port, bool hunting) {
    if (!hunting) {
        return port->CharTimeoutMs;
    }
    if (!port->Awaiting) {
        return port->ResponseTimeoutMs;
    }
    return std::max(MsUntil(port->DeadlineUs), port->CharTimeoutMs);
}

// Null settings mark the read that finishes a frame; with settings the caller is still looking for
// its start, and Awaiting stays set so that repeated reads share one deadline.
int32_t MBRTU_CALL OnReadBytes(CommPort *commPort, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    SerialPort *port = PortOf(commPort);
    const bool hunting = settings != nullptr;
    const int32_t got = SerialRead(port, buffer, n, FirstByteTimeoutMs(port, hunting), port->CharTimeoutMs);
    if (!hunting) {
        if (port->Awaiting && port->ReceivedCount == 0) {
            TraceSilence(port);
        }
        // Must come before Awaiting is cleared, since the flush prints the response delay only
        // while it is set.
        SerialFlushTrace(port);
        port->Awaiting = false;
    }
    return got;
}

int32_t MBRTU_CALL OnWriteBytes(CommPort *commPort, const LinkSettings *, const uint8_t *buffer, int32_t n) {
    return SerialWrite(PortOf(commPort), buffer, n);
}

void InstallOperations(SerialPort *port, int fd, bool ownsFd, const SerialConfig &config) {
    port->Port.Handle = fd;
    port->Port.Prepare = OnPrepare;
    port->Port.SetBusy = OnSetBusy;
    port->Port.ReadBytes = OnReadBytes;
    port->Port.WriteBytes = OnWriteBytes;
    port->Fd = fd;
    port->OwnsFd = ownsFd;
    port->ResponseTimeoutMs = config.ResponseTimeoutMs;
    // A configured 0 means "derive it from the baud rate"; CheckConfig has already refused
    // negative values.
    port->CharTimeoutMs = config.CharTimeoutMs > 0 ? config.CharTimeoutMs : CharTimeoutForBaud(config.BaudRate);
    port->Trace = config.Trace;
    port->Awaiting = false;
    port->ReceivedCount = 0;
}

// Rejects a configuration before it reaches the device. The character time-out may be 0, the
// response time-out may not.
bool CheckConfig(const SerialConfig &config, std::string *error) {
    speed_t code = 0;
    if (!FindBaud(config.BaudRate, &code)) {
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

} // namespace

int32_t CharTimeoutForBaud(int32_t baud) {
    constexpr int32_t kFixedTimingAbove = 19200; // bit/s
    if (baud <= 0 || baud > kFixedTimingAbove) {
        return kCharTimeoutFloorMs;
    }
    // 1.5 characters = 16.5 bits; in ms, rounded up: ceil(16500 / baud).
    constexpr int64_t kMilliBitsPerGap = 3 * kBitsPerCharacter * 1000 / 2;
    // At 9600 baud this is (16500 + 9599) / 9600 = 2 ms, at 1200 baud 14 ms; the floor below then
    // applies to short results.
    const int64_t ms = (kMilliBitsPerGap + baud - 1) / baud;
    return std::max(static_cast<int32_t>(ms), kCharTimeoutFloorMs);
}

std::string SerialSupportedBauds() {
    std::string text;
    for (const BaudCode &b : kBauds) {
        text += (text.empty() ? "" : ", ") + std::to_string(b.rate);
    }
    return text;
}

// Expects a checked configuration: the result of FindBaud is not looked at, and an unknown rate
// would leave the speed code at 0.
void SerialMakeTermios(const SerialConfig &config, termios *t) {
    cfmakeraw(t);
    // cfmakeraw() leaves stop bits, odd parity and hardware flow control as the last user of the
    // line set them, so they are cleared here before the wanted ones are added.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
    // IGNPAR would drop a damaged character and PARMRK would put extra bytes before it; IXOFF
    // would send flow-control characters into the binary traffic.
    t->c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | IXOFF);
    if (config.Parity != 'N') {
        t->c_cflag |= PARENB;
        t->c_iflag |= INPCK; // a character with a parity error arrives as 0 and fails the CRC
    }
    if (config.Parity == 'O') {
        t->c_cflag |= PARODD;
    }
    if (config.StopBits == 2) {
        t->c_cflag |= CSTOPB;
    }
    // Reads never block: the port waits in poll() with its own time-outs.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    speed_t code = 0;
    FindBaud(config.BaudRate, &code);
    cfsetispeed(t, code);
    cfsetospeed(t, code);
}

bool SerialApplyTermios(int fd, const SerialConfig &config, std::string *error) {
    if (!CheckConfig(config, error)) {
        return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        *error = std::string("not a serial device: ") + std::strerror(errno);
        return false;
    }
    SerialMakeTermios(config, &t);
    if (tcsetattr(fd, TCSANOW, &t) != 0 && !ParityRefusedByPty(fd, config)) {
        *error = std::string("cannot apply the line settings: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The descriptor stays the caller's: SerialClose will not close it, and its blocking mode is left
// as found. On failure the port is not touched.
bool SerialAttach(SerialPort *port, int fd, const SerialConfig &config, std::string *error) {
    if (!SerialApplyTermios(fd, config, error)) {
        return false;
    }
    InstallOperations(port, fd, false, config);
    return true;
}

bool SerialOpen(SerialPort *port, const std::string &path, const SerialConfig &config, std::string *error) {
    // Checked here as well as in SerialApplyTermios, so a bad configuration fails without opening
    // the device.
    if (!CheckConfig(config, error)) {
        return false;
    }
    // O_NONBLOCK only so that open() does not wait for carrier detect.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!SerialApplyTermios(fd, config, &why)) {
        *error = path + ": " + why;
        close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL); // a second master on the same line would garble both
    const int flags = fcntl(fd, F_GETFL);
    // Back to blocking mode, so write() waits for queue space instead of failing with EAGAIN.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Discards what was queued before the settings took effect, as it may have been received at
    // another rate.
    tcflush(fd, TCIOFLUSH);
    InstallOperations(port, fd, true, config);
    return true;
}

// Prints bytes still held for the trace, then closes only an owned descriptor. Fd becomes -1, so a
// second call closes nothing.
void SerialClose(SerialPort *port) {
    SerialFlushTrace(port);
    if (port->OwnsFd && port->Fd >= 0) {
        close(port->Fd);
    }
    port->Fd = -1;
    port->Port.Handle = -1;
}

// Returns as soon as n bytes are in or a wait runs out, so a short count, even 0, is a time-out
// and not an error. -1 means the line failed before any byte came; after a partial read the bytes
// are returned and the failure shows on a later call.
int32_t SerialRead(SerialPort *port, uint8_t *buffer, int32_t n, int32_t firstTimeoutMs, int32_t gapTimeoutMs) {
    int32_t got = 0;
    int64_t deadline = NowUs() + static_cast<int64_t>(firstTimeoutMs) * kUsPerMs;
    while (got < n) {
        const int ready = WaitReadable(port, deadline);
        if (ready == 0) {
            break;
        }
        if (ready < 0) {
            return got > 0 ? got : -1;
        }
        ++port->ReadCalls;
        const ssize_t r = read(port->Fd, buffer + got, static_cast<size_t>(n - got));
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // poll() has just reported input, so 0 bytes counts as a lost line rather than as silence.
        if (r <= 0) {
            return got > 0 ? got : -1;
        }
        RecordReceived(port, buffer + got, static_cast<int32_t>(r));
        port->BytesReceived += static_cast<uint64_t>(r);
        got += static_cast<int32_t>(r);
        // Each chunk restarts the gap: with 1000 ms for the first byte and a 5 ms gap, 3 of 8
        // bytes arriving at 400 ms end the read at about 405 ms with 3.
        deadline = NowUs() + static_cast<int64_t>(gapTimeoutMs) * kUsPerMs;
    }
    return got;
}

// Bytes left from the previous exchange are printed first, so they appear above the new TX line
// and are not counted into the next response. An error ends the loop with a short count, and the
// caller must compare it with n.
int32_t SerialWrite(SerialPort *port, const uint8_t *buffer, int32_t n) {
    SerialFlushTrace(port);
    int32_t sent = 0;
    while (sent < n) {
        const ssize_t w = write(port->Fd, buffer + sent, static_cast<size_t>(n - sent));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno == EAGAIN) {
            // Reached with an attached descriptor in non-blocking mode; poll() waits for queue
            // space instead of spinning on write().
            pollfd pfd{port->Fd, POLLOUT, 0};
            poll(&pfd, 1, port->ResponseTimeoutMs);
            continue;
        }
        if (w <= 0) {
            break;
        }
        sent += static_cast<int32_t>(w);
    }
    // The response time-out counts from the moment the request has left.
    tcdrain(port->Fd);
    TraceSent(port, buffer, sent);
    ++port->Requests;
    port->Awaiting = true;
    port->WrittenAtUs = NowUs();
    port->DeadlineUs = port->WrittenAtUs + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    return sent;
}

// Prints the bytes gathered over several reads as one RX line and resets the count, so the next
// byte recorded sets a new FirstByteAtUs.
void SerialFlushTrace(SerialPort *port) {
    if (port->Trace == nullptr || port->ReceivedCount == 0) {
        return;
    }
    const int32_t kept = std::min(port->ReceivedCount, kTraceCapacity);
    PrintStamp(port->Trace);
    std::fprintf(port->Trace, "RX %3d:", port->ReceivedCount);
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

// The character time-out is passed separately because the one in config may be 0, standing for a
// derived value.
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
