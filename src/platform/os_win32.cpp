// The real Win32 calls.
#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/platform_os.h"

namespace {

constexpr int kDrainChunk = 512;
constexpr int kMaxDrainChunks = 256;

using IoctlSocketFn = int(WSAAPI *)(SOCKET, long, u_long *);
using RecvFn = int(WSAAPI *)(SOCKET, char *, int, int);

// A host whose port is a TCP connection has Winsock loaded; the module takes
// its functions from there rather than importing a DLL that a serial host
// never needs. Bytes that have arrived are read and dropped, never more than
// FIONREAD reports, so the purge does not wait.
void DrainSocket(intptr_t handle) {
    HMODULE winsock = GetModuleHandleA("ws2_32.dll");
    if (winsock == nullptr) {
        return;
    }
    const auto ioctl =
        reinterpret_cast<IoctlSocketFn>(reinterpret_cast<void (*)()>(GetProcAddress(winsock, "ioctlsocket")));
    const auto receive = reinterpret_cast<RecvFn>(reinterpret_cast<void (*)()>(GetProcAddress(winsock, "recv")));
    if (ioctl == nullptr || receive == nullptr) {
        return;
    }
    const SOCKET s = static_cast<SOCKET>(handle);
    char sink[kDrainChunk];
    for (int i = 0; i < kMaxDrainChunks; ++i) {
        u_long pending = 0;
        if (ioctl(s, FIONREAD, &pending) != 0 || pending == 0) {
            return;
        }
        const int want = pending < sizeof sink ? static_cast<int>(pending) : kDrainChunk;
        if (receive(s, sink, want, 0) <= 0) {
            return;
        }
    }
}

} // namespace

void OsSleep(uint32_t ms) { Sleep(ms); }

void OsPurgeComm(intptr_t handle, uint32_t flags) {
    if (PurgeComm(reinterpret_cast<HANDLE>(handle), flags) == 0 && (flags & kPurgeRxClear) != 0) {
        DrainSocket(handle); // not a COM port: perhaps a socket
    }
}

#endif
