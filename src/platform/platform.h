// The few operating-system calls the driver makes, behind one seam. The
// POSIX build supplies stand-ins with the Win32 meaning; the Win32 build
// calls the real functions. The test library links its own pause and purge
// (tests/seams/platform_hooks.h), which tests may swap so that a resend runs
// instantly and every call can be counted; the module calls the system.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kPurgeTxClear = 4; // PURGE_TXCLEAR
constexpr uint32_t kPurgeRxClear = 8; // PURGE_RXCLEAR

// Sleep(ms) on Windows; nanosleep elsewhere.
void MB_Sleep(uint32_t ms);

// PurgeComm(handle, flags) on Windows; tcflush on the descriptor elsewhere.
// A handle that is a connected socket (a line reached over TCP) has what has
// arrived and not been read dropped, without waiting; the transmit flag does
// nothing there. Harmless on any other descriptor. Result ignored.
void MB_PurgeComm(intptr_t handle, uint32_t flags);

// MultiByteToWideChar(CP_UTF8, 0, src, srcLen, dst, dstChars) on Windows; a
// UTF-8 decoder of our own elsewhere, with the same contract: srcLen -1 takes
// the text up to and including its NUL; dstChars 0 asks for the number of
// wide characters needed; a destination too small gives 0, as does a missing
// source or a zero srcLen. Malformed sequences become U+FFFD, as flags 0 does.
int32_t MB_MultiByteToWideChar(const char *src, int32_t srcLen, wchar_t *dst, int32_t dstChars);

// The process locale, all categories, set to "C".
void MB_SetLocaleC();

// Wide text into the system's multibyte code page, as wcstombs does under the
// system default locale, but without touching the process locale, so that
// any number of threads may convert at once and none of the host's threads
// sees its locale change: a locale of the calling thread's own (POSIX), or
// WideCharToMultiByte with the ANSI code page (Windows). (size_t)-1 when a
// character cannot be represented; dst null asks for the length without the
// NUL; otherwise at most n bytes are written, the NUL among them when it fits.
size_t MB_WideToSystemCodePage(char *dst, const wchar_t *src, size_t n);

// What tells one file, and one state of it, from every other: the device
// and the file's number on it (volume serial and file index on Windows),
// its size, and the time of its last modification to the nanosecond (the
// 100-nanosecond FILETIME on Windows). Two equal identities name the same
// bytes unless the file was rewritten within one tick of that clock at the
// same size.
struct MbFileIdentity {
    uint64_t Device;
    uint64_t File;
    uint64_t Size;
    int64_t ModifiedSeconds;
    int64_t ModifiedNanoseconds;
};

// The identity of the file at `path` (in the system's multibyte code page);
// false, with `id` untouched, when it cannot be found out.
bool MB_FileIdentity(const char *path, MbFileIdentity *id);

// A lock that one thread holds to write or many hold to read, for what the
// connections share (the parsed maps); never taken on the read/write path.
// The module's own, so that it needs no C++ runtime: pthread's on POSIX, a
// slim reader/writer lock on Windows.
struct MbLock;
// A new lock, or null when out of memory; MB_LockFree takes it back.
MbLock *MB_LockNew();
void MB_LockFree(MbLock *lock);
// The process's one lock of the list of shared maps, ready before any call.
MbLock *MB_MapListLock();
void MB_LockExclusive(MbLock *lock);
void MB_UnlockExclusive(MbLock *lock);
void MB_LockShared(MbLock *lock);
void MB_UnlockShared(MbLock *lock);
