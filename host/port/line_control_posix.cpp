// RS-485 mode and RTS on a POSIX serial device.
#ifndef _WIN32

#include "port/line_control.h"

#include "port/serial_port_common.h"

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace host {
namespace {

// Applies RS-485 mode and a held RTS to an open POSIX device, and words a hint for one that
// refused access. ApplyLineControl first keeps the settings with the device, then turns to
// ApplyRs485 and ApplyRts for just what was asked; the first failure ends it with *error set. It
// leaves the descriptor open on failure, so closing is the caller's part.
bool ApplyRs485(int fd, const std::string &path, const LineControl &control, std::string *error) {
#if defined(__linux__) && defined(TIOCSRS485)
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.delay_rts_before_send = static_cast<uint32_t>(control.DelayBeforeMs);
    rs485.delay_rts_after_send = static_cast<uint32_t>(control.DelayAfterMs);
    if (ioctl(fd, TIOCSRS485, &rs485) != 0) {
        // Copied at once, because building the message allocates and may change errno.
        const int e = errno;
        *error = path + " does not support RS-485 mode (TIOCSRS485: " + std::strerror(e) +
                 "); leave out --rs485 for an adapter that switches direction by itself";
        return false;
    }
    return true;
#else
    (void)fd;
    (void)control;
    *error = path + ": --rs485 needs the kernel's RS-485 mode, which this system does not have";
    return false;
#endif
}

bool ApplyRts(int fd, const std::string &path, RtsHold rts, std::string *error) {
    const int bits = TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC touch just the bits passed, so the other modem lines, DTR among them,
    // stay as they are.
    if (ioctl(fd, rts == RtsHold::On ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        const int e = errno;
        *error = path + " cannot hold RTS " + (rts == RtsHold::On ? "on" : "off") + " (" + std::strerror(e) + ")";
        return false;
    }
    return true;
}

} // namespace

bool ApplyLineControl(SerialPort *port, const std::string &path, const LineControl &control, std::string *error) {
    // Kept before anything is applied, so that reopening the device finds the same settings to
    // apply again.
    serial_detail::KeepLineControl(port, control);
    const int fd = static_cast<int>(port->Port.Handle);
    if (control.Rs485 && !ApplyRs485(fd, path, control, error)) {
        return false;
    }
    if (control.Rts != RtsHold::Leave && !ApplyRts(fd, path, control.Rts, error)) {
        return false;
    }
    return true;
}

std::string PortAccessHint(const std::string &path) {
    struct stat st {};
    // The order matters: errno is meaningful only once access() has failed, and stat() runs last
    // so as not to overwrite it first.
    if (access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES || stat(path.c_str(), &st) != 0) {
        return "";
    }
    const group *g = getgrgid(st.st_gid);
    // A group id without an entry in the group database is shown as its number.
    const std::string name = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    return "; the device belongs to group '" + name + "': add yourself with sudo usermod -aG " + name +
           " $USER and log in again";
}

} // namespace host

#endif
