// A file's identity from the handle's information, opened for its
// attributes only, so that a file another program holds open can be asked.
#ifdef _WIN32

#include <windows.h>

#include "platform/platform.h"

namespace {

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

} // namespace

bool MB_FileIdentity(const char *path, MbFileIdentity *id) {
    if (path == nullptr) {
        return false;
    }
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) {
        return false;
    }
    id->Device = info.dwVolumeSerialNumber;
    id->File = Join(info.nFileIndexHigh, info.nFileIndexLow);
    id->Size = Join(info.nFileSizeHigh, info.nFileSizeLow);
    const uint64_t ticks = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    constexpr uint64_t kTicksPerSecond = 10000000; // FILETIME counts 100 ns
    id->ModifiedSeconds = static_cast<int64_t>(ticks / kTicksPerSecond);
    id->ModifiedNanoseconds = static_cast<int64_t>(ticks % kTicksPerSecond * 100);
    return true;
}

#endif
