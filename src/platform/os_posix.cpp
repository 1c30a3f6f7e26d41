// POSIX stand-ins for the Win32 calls the driver makes.
#ifndef _WIN32

#include <cerrno>
#include <ctime>

#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include "platform/platform.h"
#include "platform/platform_os.h"

namespace {

// Bytes taken per recv() while draining a socket, and the most a purge drops:
// a peer that keeps sending cannot hold the driver in the purge.
constexpr size_t kDrainChunk = 512;
constexpr int kMaxDrainChunks = 256;

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket has no receive queue to flush; what has arrived and not been read
// is read and dropped without waiting. A closed connection stays readable as
// such for the port's next read.
void DrainSocket(int fd) {
    unsigned char sink[kDrainChunk];
    for (int i = 0; i < kMaxDrainChunks; ++i) {
        const ssize_t r = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return;
        }
    }
}

} // namespace

void OsSleep(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void OsPurgeComm(intptr_t handle, uint32_t flags) {
    const int fd = static_cast<int>(handle);
    if ((flags & kPurgeRxClear) != 0 && tcflush(fd, TCIFLUSH) != 0 && errno == ENOTTY && IsSocket(fd)) {
        DrainSocket(fd);
    }
    // Bytes handed to a socket are gone already; only a terminal can drop output.
    if ((flags & kPurgeTxClear) != 0) {
        tcflush(fd, TCOFLUSH);
    }
}

#endif
