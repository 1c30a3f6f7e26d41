// POSIX stand-ins for the Win32 calls the driver makes.
#ifndef _WIN32

#include <cerrno>
#include <ctime>

#include <termios.h>

#include "platform/platform.h"
#include "platform/platform_os.h"

void OsSleep(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void OsPurgeComm(intptr_t handle, uint32_t flags) {
    const int fd = static_cast<int>(handle);
    if ((flags & kPurgeRxClear) != 0) {
        tcflush(fd, TCIFLUSH);
    }
    if ((flags & kPurgeTxClear) != 0) {
        tcflush(fd, TCOFLUSH);
    }
}

#endif
