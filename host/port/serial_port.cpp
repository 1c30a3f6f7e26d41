// The serial CommPort's device side on POSIX termios: open, line settings,
// raw read and write, close. The time-outs and the trace, shared with the
// Windows port (serial_port_win32.cpp), are in serial_port_common.cpp.
#ifndef _WIN32

#include "port/line_control.h"
#include "port/serial_port.h"
#include "port/serial_port_common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

using namespace serial_detail;

// What a serial device alone needs, behind SerialPort::State: what was
// opened and how, to open it again when it failed (an adapter pulled and
// plugged in again). ById is the /dev/serial/by-id name that led to the
// device when it opened, which finds the same adapter again under another
// /dev/ttyUSB number; empty when there was none or Path is that name.
struct SerialDevice {
    std::string Path;
    std::string ById;
    SerialConfig Config;
    LineControl Control;
    std::string DownReason;       // why the device went down, the system's words
    int32_t LatencyRestoreMs = 0; // written back on close; 0: nothing to restore
    // The last look at the device without a wait found nothing waiting to
    // be read; the purge right after it would drop nothing.
    bool InputSeenEmpty = false;
};

SerialDevice *DeviceOf(SerialPort *port) { return static_cast<SerialDevice *>(port->State); }

// The descriptor; -1 once the device failed or closed.
int FdOf(const SerialPort *port) { return static_cast<int>(port->Port.Handle); }

struct BaudCode {
    int32_t rate;
    speed_t code;
};

const BaudCode kBauds[] = {
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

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
    if (errno != EINVAL || config.Parity == 'N' || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned m = major(st.st_rdev);
    return m >= kPtySlaveFirstMajor && m < kPtySlaveFirstMajor + kPtySlaveMajors;
}

// One wait for input of waitUs (at least 0), to the microsecond where the
// system allows: the silent interval of a fast line is 1750 us.
inline int PollPrecisely(pollfd *pfd, uint64_t waitUs) {
#if defined(__linux__)
    constexpr uint64_t kUsPerSecond = 1000000;
    constexpr long kNsPerUs = 1000;
    timespec ts{0, static_cast<long>(waitUs) * kNsPerUs};
    if (waitUs >= kUsPerSecond) {
        ts.tv_sec = static_cast<time_t>(waitUs / kUsPerSecond);
        ts.tv_nsec = static_cast<long>(waitUs % kUsPerSecond) * kNsPerUs;
    }
    return ppoll(pfd, 1, &ts, nullptr);
#else
    constexpr uint64_t kMaxPollUs = static_cast<uint64_t>(INT32_MAX) * kUsPerMs;
    return poll(pfd, 1, static_cast<int>((std::min(waitUs, kMaxPollUs) + kUsPerMs - 1) / kUsPerMs));
#endif
}

// The silent interval's wait, to its deadline (docs/performance.md, "The
// silent interval's wait"). A normal thread's timers may fire up to its
// timer slack late (50 us by default on Linux), and the wake-up adds the
// scheduler's latency: 70 to 90 us past a 1750 us interval. For its own wait
// the port lowers the thread's slack (LowerTimerSlack), and it sleeps until
// kSpinUs before the deadline, then watches the input without sleeping for
// what is left of it: a few microseconds of CPU a request.
constexpr int64_t kSpinUs = 20;

// One wait for input of waitUs. A wait of whole milliseconds (a time-out
// counted from now) takes poll(), which costs less than ppoll().
inline int PollFor(pollfd *pfd, int64_t waitUs) {
    constexpr uint64_t kMaxPollMs = INT32_MAX;
    const auto left = static_cast<uint64_t>(std::max<int64_t>(waitUs, 0));
    const uint64_t ms = left / kUsPerMs;
    if (ms * kUsPerMs == left && ms <= kMaxPollMs) {
        return poll(pfd, 1, static_cast<int>(ms));
    }
    return PollPrecisely(pfd, left);
}

// One wait for input until deadlineUs; nowUs is the caller's reading of the
// clock, or kClockUnread.
inline int PollUntil(pollfd *pfd, int64_t deadlineUs, int64_t nowUs) {
    return PollFor(pfd, deadlineUs - (nowUs == kClockUnread ? NowUs() : nowUs));
}

// The device failed: it is closed at once (a USB adapter plugged in again
// takes its old name only once nothing holds it), the call in progress
// fails, and the next one opens it again (Restore).
void FailDevice(SerialPort *port, const std::string &why) {
    if (FdOf(port) < 0) {
        return;
    }
    close(FdOf(port));
    port->Port.Handle = -1;
    port->Connected = false;
    DeviceOf(port)->DownReason = why;
    port->CallProblem = port->Name + ": " + why;
    SerialTraceNote(port, port->CallProblem);
}

void FailOnError(SerialPort *port, int e) { FailDevice(port, std::string("the device failed: ") + std::strerror(e)); }

// poll() woke without input: the device hung up or reports an error.
void FailOnEvents(SerialPort *port, short revents) {
    if ((revents & POLLHUP) != 0) {
        FailDevice(port, "the device hung up (unplugged, or its far end closed)");
    } else {
        FailDevice(port, (revents & POLLNVAL) != 0 ? "the device is no longer open" : "the device reports an error");
    }
}

// Waits for input on the descriptor: 1 ready, 0 time-out, -1 error or hang-up.
// The caller's clock reading serves the first wait only.
int WaitReadable(SerialPort *port, int64_t deadlineUs, int64_t nowUs) {
    for (;; nowUs = kClockUnread) {
        pollfd pfd{FdOf(port), POLLIN, 0};
        ++port->PollCalls;
        const int r = PollUntil(&pfd, deadlineUs, nowUs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            FailOnError(port, errno);
        }
        if (r <= 0) {
            return r;
        }
        if ((pfd.revents & POLLIN) != 0) {
            return 1;
        }
        FailOnEvents(port, pfd.revents);
        return -1;
    }
}

// A read() that took nothing after poll() said input was there: r is 0 at
// the end of the file (a hang-up), or -1 with errno. Returns -1.
int32_t FailRead(SerialPort *port, ssize_t r) {
    if (r == 0) {
        FailDevice(port, "the device hung up (unplugged, or its far end closed)");
    } else {
        FailOnError(port, errno);
    }
    return -1;
}

// "ttyUSB0" for /dev/ttyUSB0 or a link to it (/dev/serial/by-id/...); ""
// when the path leads nowhere under /dev.
std::string TtyNameOf(const std::string &path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return "";
    }
    const std::string full = resolved;
    const std::string dev = "/dev/";
    return full.compare(0, dev.size(), dev) == 0 ? full.substr(dev.size()) : "";
}

// The line's kind and allowance for the trace's first line.
std::string DescribeAllowance(const SerialPort *port, const std::string &note, bool given) {
    static const char *const kKinds[] = {"a UART", "a USB adapter", "a line of unknown kind", "a network line"};
    std::string text = ", " + std::string(kKinds[static_cast<int>(port->Shape.Kind)]);
    if (!note.empty()) {
        text += " (" + note + ")";
    }
    return text + ", gap allowance " + std::to_string(port->CharTimeoutMs) + " ms" + (given ? " (--char-timeout)" : "");
}

void Install(SerialPort *port, int fd, SerialDevice *device, const SerialConfig &config, const std::string &name) {
    port->Shape = DescribeTty(config.SysRoot, TtyNameOf(name));
    const std::string note = config.CharTimeoutMs > 0 ? "" : LowerLatencyTimer(&port->Shape, &device->LatencyRestoreMs);
    InstallOperations(port, fd, config, &kSerialTransport);
    port->WireCharUs = CharTimeUs(config.BaudRate);
    port->State = device;
    port->Name = name;
    SerialTraceNote(port, name + " " + std::to_string(config.BaudRate) + " 8" + config.Parity +
                              std::to_string(config.StopBits) + (config.Echo ? ", echo removed" : "") +
                              DescribeAllowance(port, note, config.CharTimeoutMs > 0));
}

// The first line of a small file of the device tree as a number; -1 when it
// cannot be read.
int32_t ReadNumberFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return -1;
    }
    int value = -1;
    if (std::fscanf(f, "%d", &value) != 1) {
        value = -1;
    }
    std::fclose(f);
    return value;
}

bool WriteNumberFile(const std::string &path, int32_t value) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fprintf(f, "%d\n", static_cast<int>(value)) > 0;
    return std::fclose(f) == 0 && written;
}

// The last part of the link at `path` ("usb-serial" for .../bus/usb-serial).
std::string LinkTarget(const std::string &path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return "";
    }
    const std::string text(target, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

constexpr char kByIdDir[] = "/dev/serial/by-id";

// The /dev/serial/by-id name that leads to the device `path` leads to, or ""
// (none, or `path` is in that directory already).
std::string ByIdNameOf(const std::string &path) {
    char real[PATH_MAX];
    if (path.compare(0, sizeof kByIdDir - 1, kByIdDir) == 0 || realpath(path.c_str(), real) == nullptr) {
        return "";
    }
    DIR *dir = opendir(kByIdDir);
    if (dir == nullptr) {
        return "";
    }
    std::string found;
    for (const dirent *e = readdir(dir); e != nullptr && found.empty(); e = readdir(dir)) {
        const std::string link = std::string(kByIdDir) + "/" + e->d_name;
        char target[PATH_MAX];
        if (e->d_name[0] != '.' && realpath(link.c_str(), target) != nullptr && std::strcmp(target, real) == 0) {
            found = link;
        }
    }
    closedir(dir);
    return found;
}

// Opens `path` and applies `config` (the line discipline as the header
// says); -1 with *error saying why.
int OpenDevice(const std::string &path, const SerialConfig &config, std::string *error) {
    // O_NONBLOCK only so that open() does not wait for carrier detect.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    std::string why;
    if (!SerialApplyTermios(fd, config, &why)) {
        *error = path + ": " + why;
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL); // a second master on the same line would garble both
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// Opens the device that failed again: by its by-id name when it had one
// (the same adapter, whatever number it has now; the old path may by then
// be another adapter's), else by its path; with the same settings, RS-485
// mode and RTS. False with *error saying why not.
bool Reopen(SerialPort *port, std::string *error) {
    SerialDevice *device = DeviceOf(port);
    const std::string &path = device->ById.empty() ? device->Path : device->ById;
    const int fd = OpenDevice(path, device->Config, error);
    if (fd < 0) {
        return false;
    }
    port->Port.Handle = fd;
    if (!ApplyLineControl(port, path, device->Control, error)) {
        close(fd);
        port->Port.Handle = -1;
        return false;
    }
    return true;
}

void Restore(SerialPort *port) {
    if (port->Connected || port->State == nullptr) {
        return;
    }
    std::string why;
    if (!Reopen(port, &why)) {
        port->CallProblem = port->Name + " is gone (" + DeviceOf(port)->DownReason + "); " + why;
        SerialTraceNote(port, port->CallProblem);
        return;
    }
    port->Connected = true;
    DeviceOf(port)->InputSeenEmpty = false;
    DeviceOf(port)->DownReason.clear();
    port->CallProblem.clear();
    ++port->Reconnects;
    SerialTraceNote(port, port->Name + " opened again");
}

} // namespace

namespace serial_detail {

int WaitForFreeLine(int fd, int64_t waitUs) {
    const int64_t freeAtUs = NowUs() + waitUs;
    pollfd pfd{fd, POLLIN, 0};
    int r = 0;
    if (waitUs > kSpinUs) {
        const unsigned long slackNs = LowerTimerSlack();
        r = PollPrecisely(&pfd, static_cast<uint64_t>(waitUs - kSpinUs));
        RestoreTimerSlack(slackNs);
    }
    while (r == 0 && NowUs() < freeAtUs) {
        r = poll(&pfd, 1, 0);
    }
    return r;
}

bool BaudSupported(int32_t rate) {
    speed_t code = 0;
    return FindBaud(rate, &code);
}

void PrintStamp(FILE *out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    std::fprintf(out, "%02d:%02d:%02d.%03ld ", local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000000);
}

// A purge follows the look for what has arrived at once (LookAndPurge): when
// that look found nothing waiting, there is nothing to drop and the flush is
// skipped.
void PurgeInput(SerialPort *port) {
    if (!DeviceOf(port)->InputSeenEmpty && FdOf(port) >= 0) {
        tcflush(FdOf(port), TCIFLUSH);
    }
    DeviceOf(port)->InputSeenEmpty = true;
}

// Reads never block (VMIN and VTIME are 0), so what has arrived is taken
// without a poll when the caller does not wait. Only a read that took less
// than it asked for has emptied the queue.
int32_t ReadArrived(SerialPort *port, uint8_t *buffer, int32_t n) {
    if (FdOf(port) < 0) {
        return -1;
    }
    SerialDevice *device = DeviceOf(port);
    for (;;) {
        ++port->ReadCalls;
        const ssize_t r = read(FdOf(port), buffer, static_cast<size_t>(n));
        if (r >= 0) {
            device->InputSeenEmpty = r < n;
            return static_cast<int32_t>(r);
        }
        if (errno == EAGAIN) {
            device->InputSeenEmpty = true;
            return 0;
        }
        if (errno != EINTR) {
            device->InputSeenEmpty = false;
            FailOnError(port, errno);
            return -1;
        }
    }
}

// What is left of a wait and a read that were interrupted, or woken without
// data: both again, until the deadline.
int32_t ReadAgain(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs) {
    for (;;) {
        const int ready = WaitReadable(port, deadlineUs, kClockUnread);
        if (ready <= 0) {
            return ready;
        }
        ++port->ReadCalls;
        const ssize_t r = read(FdOf(port), buffer, static_cast<size_t>(n));
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return r <= 0 ? FailRead(port, r) : static_cast<int32_t>(r);
    }
}

int32_t ReadRaw(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs, int64_t nowUs) {
    if (deadlineUs == kNoWaitUs || FdOf(port) < 0) {
        return ReadArrived(port, buffer, n);
    }
    pollfd pfd{FdOf(port), POLLIN, 0};
    ++port->PollCalls;
    const int ready = PollUntil(&pfd, deadlineUs, nowUs);
    if (ready == 0) {
        return 0;
    }
    if (ready < 0 && errno == EINTR) {
        return ReadAgain(port, buffer, n, deadlineUs);
    }
    if (ready < 0) {
        FailOnError(port, errno);
        return -1;
    }
    if ((pfd.revents & POLLIN) == 0) {
        FailOnEvents(port, pfd.revents);
        return -1;
    }
    ++port->ReadCalls;
    const ssize_t r = read(FdOf(port), buffer, static_cast<size_t>(n));
    if (r > 0) {
        return static_cast<int32_t>(r);
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        return ReadAgain(port, buffer, n, deadlineUs);
    }
    return FailRead(port, r);
}

int32_t WriteRaw(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs) {
    if (FdOf(port) < 0) {
        return 0; // the device failed: CallProblem says how
    }
    if (waitUs > 0) {
        ++port->PollCalls;
        if (WaitForFreeLine(FdOf(port), waitUs) != 0) {
            return kLineNotFree; // bytes came (or the wait failed): the caller reads them
        }
    }
    int32_t sent = 0;
    while (sent < n) {
        const ssize_t w = write(FdOf(port), buffer + sent, static_cast<size_t>(n - sent));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno == EAGAIN) {
            pollfd pfd{FdOf(port), POLLOUT, 0};
            poll(&pfd, 1, port->ResponseTimeoutMs);
            continue;
        }
        if (w < 0) {
            FailOnError(port, errno);
        }
        if (w <= 0) {
            return sent;
        }
        sent += static_cast<int32_t>(w);
    }
    // In whole milliseconds, rounded up: the wait for the answer's first byte
    // is then one poll() of whole milliseconds from the clock's last reading.
    port->WriteWireUs = (sent * port->WireCharUs + kUsPerMs - 1) / kUsPerMs * kUsPerMs;
    // A write waits until the request has left the device (tcdrain) where
    // the device's driver turns the RS-485 line around, whose delays the
    // wire time does not hold.
    if (DeviceOf(port)->Control.Rs485) {
        ++port->Drains;
        tcdrain(FdOf(port));
        port->WriteWireUs = 0;
    }
    return sent;
}

const PortTransport kSerialTransport = {ReadRaw, ReadArrived, WriteRaw, PurgeInput, Restore, SerialClose, true};

void KeepLineControl(SerialPort *port, const LineControl &control) {
    if (port->State != nullptr) {
        DeviceOf(port)->Control = control;
    }
}

} // namespace serial_detail

std::string SerialSupportedBauds() {
    std::string text;
    for (const BaudCode &b : kBauds) {
        text += (text.empty() ? "" : ", ") + std::to_string(b.rate);
    }
    return text;
}

void SerialMakeTermios(const SerialConfig &config, termios *t) {
    cfmakeraw(t);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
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

bool SerialOpen(SerialPort *port, const std::string &path, const SerialConfig &config, std::string *error) {
    if (!CheckConfig(config, error)) {
        return false;
    }
    const int fd = OpenDevice(path, config, error);
    if (fd < 0) {
        return false;
    }
    auto *device = new SerialDevice{path, ByIdNameOf(path), config, LineControl{}, "", 0, false};
    Install(port, fd, device, config, path);
    return true;
}

LineShape DescribeTty(const std::string &sysRoot, const std::string &ttyName) {
    LineShape shape;
    if (ttyName.empty() || ttyName.find('/') != std::string::npos) {
        return shape; // not a tty of the device tree: a pseudo-terminal (pts/N), or none
    }
    const std::string device = sysRoot + "/class/tty/" + ttyName + "/device";
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) {
        return shape;
    }
    const std::string latency = device + "/latency_timer";
    const int32_t ms = ReadNumberFile(latency);
    const std::string bus = LinkTarget(device + "/subsystem");
    if (ms > 0) {
        shape.Kind = LineKind::Usb;
        shape.LatencyMs = ms;
        shape.LatencyPath = latency;
    } else {
        // ttyUSB adapters without a timer (CP210x, CH34x, PL2303) sit on
        // usb-serial, CDC-ACM devices (ttyACM) on the USB interface itself.
        shape.Kind = bus == "usb-serial" || bus == "usb" ? LineKind::Usb : LineKind::Uart;
    }
    return shape;
}

std::string LowerLatencyTimer(LineShape *shape, int32_t *restoreMs) {
    *restoreMs = 0;
    if (shape->Kind != LineKind::Usb) {
        return "";
    }
    if (shape->LatencyPath.empty()) {
        return "latency not known, taken as " + std::to_string(kUnknownLatencyMs) + " ms";
    }
    const int32_t was = shape->LatencyMs;
    if (was <= kLoweredLatencyMs) {
        return "latency timer " + std::to_string(was) + " ms";
    }
    if (!WriteNumberFile(shape->LatencyPath, kLoweredLatencyMs) ||
        ReadNumberFile(shape->LatencyPath) != kLoweredLatencyMs) {
        return "latency timer " + std::to_string(was) + " ms; " + shape->LatencyPath +
               " is not writable here, a udev rule can set it to 1";
    }
    shape->LatencyMs = kLoweredLatencyMs;
    *restoreMs = was;
    return "latency timer lowered from " + std::to_string(was) + " to " + std::to_string(kLoweredLatencyMs) +
           " ms, set back on close";
}

void RestoreLatencyTimer(const std::string &path, int32_t ms) { WriteNumberFile(path, ms); }

void SerialClose(SerialPort *port) {
    SerialDevice *device = DeviceOf(port);
    if (device == nullptr) {
        return; // never opened, or closed already
    }
    if (FdOf(port) >= 0) {
        SerialKeepSilence(port); // a broadcast's turnaround outlasts the port
    }
    if (device->LatencyRestoreMs > 0) {
        RestoreLatencyTimer(port->Shape.LatencyPath, device->LatencyRestoreMs);
    }
    SerialFlushTrace(port);
    if (FdOf(port) >= 0) {
        close(FdOf(port));
    }
    port->Port.Handle = -1;
    port->Connected = false;
    delete device;
    port->State = nullptr;
}

} // namespace host

#endif
