/*
 * Opens, configures and closes the terminal that mbsim serves, and prepares the signal mask for
 * waiting on it. Both open functions fill in the Line only after their last step that can fail; on
 * failure they close what they opened and leave the Line as it was. After success the Line owns
 * its descriptors until CloseLine.
 */
#include "line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mbsim {
namespace {

struct Speed {
    int baud;
    speed_t code;
};

// termios takes speed codes, not numbers, so a rate missing from this table cannot be set and
// OpenDevice refuses it.
constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {4000000, B4000000},
};

bool FindSpeed(int baud, speed_t &out) {
    for (const Speed &s : kSpeeds) {
        if (s.baud == baud) {
            out = s.code;
            return true;
        }
    }
    return false;
}

// Reads errno, so callers run it before close, which could overwrite the cause.
std::string Describe(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Raw 8-bit characters, reads return what is there.
void MakeRaw(termios &tio) {
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works as well.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

void SetFraming(termios &tio, const Options &options) {
    // Clears everything first, because a device keeps the settings of its previous user. A parity
    // other than 'N' and 'O' then ends up even: PARENB without PARODD.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8;
    if (options.parity != 'N') {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (options.parity == 'O') {
        tio.c_cflag |= PARODD;
    }
    if (options.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
}

} // namespace

bool OpenPseudoTerminal(Line &line, std::string &error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave end can be opened only after unlockpt. O_NOCTTY keeps the terminal from becoming
    // the controlling one of this process.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = Describe("cannot create", "a pseudo-terminal");
        if (master >= 0)
            close(master);
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = Describe("cannot name", "the pseudo-terminal");
        close(master);
        return false;
    }
    const int slave = open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        error = Describe("cannot open", name);
        close(master);
        if (slave >= 0)
            close(slave);
        return false;
    }
    MakeRaw(tio);
    // Without raw mode the terminal would echo and translate bytes, which ruins binary frames. The
    // settings belong to the terminal, so a program that opens the path later finds them in place.
    tcsetattr(slave, TCSANOW, &tio);
    line.fd = master;
    line.holdFd = slave;
    line.path = name;
    line.pseudo = true;
    return true;
}

bool OpenDevice(Line &line, const Options &options, std::string &error) {
    speed_t speed{};
    // Looked up before the open, so that an unsupported rate leaves the device untouched.
    if (!FindSpeed(options.baud, speed)) {
        error = "unsupported baud rate " + std::to_string(options.baud) + " on a device";
        return false;
    }
    const int fd = open(options.device.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        error = Describe("cannot open", options.device);
        if (fd >= 0)
            close(fd);
        return false;
    }
    MakeRaw(tio);
    SetFraming(tio, options);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = Describe("cannot configure", options.device);
        close(fd);
        return false;
    }
    // Discards bytes queued before the new settings took effect; they would otherwise be taken for
    // the start of a request.
    tcflush(fd, TCIOFLUSH);
    line.fd = fd;
    line.path = options.device;
    line.pseudo = false;
    return true;
}

// Resetting to -1 makes a second call, or one on a Line that was never opened, do nothing.
void CloseLine(Line &line) {
    if (line.fd >= 0)
        close(line.fd);
    if (line.holdFd >= 0)
        close(line.holdFd);
    line.fd = line.holdFd = -1;
}

sigset_t BlockStopSignals() {
    constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    for (int signal : kStopSignals)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    // Starts from the mask in force before the block and removes the stop signals, so they get
    // through during the wait even if the process was started with them blocked.
    for (int signal : kStopSignals)
        sigdelset(&waiting, signal);
    return waiting;
}

} // namespace mbsim
