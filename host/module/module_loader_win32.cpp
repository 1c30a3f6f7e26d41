// LoadLibrary and GetProcAddress, as a Windows runtime loads the module; the
// temporary directory for a map copy under the user's temporary path.
#ifdef _WIN32

#include "module/module_loader.h"
#include "module/module_loader_platform.h"
#include "port/win32_error.h"

#include <windows.h>

namespace host {
namespace {

constexpr int kTempDirAttempts = 100;

} // namespace

namespace loader_detail {

std::string ExecutableDir() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) {
        return std::string();
    }
    std::string path(buf, n);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ModuleFileExists(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void *LoadModule(const std::string &where, std::string *why) {
    HMODULE handle = LoadLibraryA(where.c_str());
    if (handle == nullptr) {
        *why = LastErrorText();
    }
    return handle;
}

PlcInitFn FindInit(void *handle) {
    // Through the generic function pointer type, as GetProcAddress's result
    // must be cast to the entry's real signature.
    auto *init = reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), kInitName));
    return reinterpret_cast<PlcInitFn>(init);
}

void UnloadModule(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

} // namespace loader_detail

bool MakeTempDir(std::string *dir, std::string *error) {
    char base[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) {
        *error = "no temporary directory: " + LastErrorText();
        return false;
    }
    // The process id and a counter give a name no other run is using.
    for (int i = 0; i < kTempDirAttempts; ++i) {
        const std::string candidate = std::string(base) + "mbhost-map." + std::to_string(GetCurrentProcessId()) + "." +
                                      std::to_string(GetTickCount() + static_cast<DWORD>(i));
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            *dir = candidate;
            WatchTempDir(*dir);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    *error = "cannot make a temporary directory for the map: " + LastErrorText();
    return false;
}

} // namespace host

#endif
