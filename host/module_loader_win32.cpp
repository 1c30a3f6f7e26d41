// LoadLibrary and GetProcAddress, as a Windows runtime loads the module; the
// temporary directory for a map copy under the user's temporary path.
#ifdef _WIN32

#include "module_loader.h"
#include "win32_error.h"

#include <windows.h>

namespace host {
namespace {

constexpr const char *kModuleFile = "ModbusRTU_All.dll";
constexpr const char *kInitName = "PLC_Init";
constexpr int kTempDirAttempts = 100;

bool FileExists(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

} // namespace

std::string DefaultModulePath() {
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        for (const std::string &candidate : {dir + "\\..\\" + kModuleFile, dir + "\\" + kModuleFile}) {
            if (FileExists(candidate)) {
                return candidate;
            }
        }
    }
#ifdef MBRTU_DEFAULT_MODULE
    return MBRTU_DEFAULT_MODULE;
#else
    return kModuleFile;
#endif
}

bool ModuleOpen(Module *module, const std::string &path, std::string *error) {
    // A bare file name would send LoadLibrary searching the system's paths.
    const std::string where = path.find_first_of("\\/") == std::string::npos ? ".\\" + path : path;
    HMODULE handle = LoadLibraryA(where.c_str());
    if (handle == nullptr) {
        *error = "cannot load the module " + path + ": " + LastErrorText();
        return false;
    }
    // Through the generic function pointer type, as GetProcAddress's result
    // must be cast to the entry's real signature.
    auto *init = reinterpret_cast<void (*)()>(GetProcAddress(handle, kInitName));
    if (init == nullptr) {
        *error = "the module " + path + " exports no " + kInitName;
        FreeLibrary(handle);
        return false;
    }
    module->Handle = handle;
    module->Init = reinterpret_cast<PlcInitFn>(init);
    module->Path = path;
    return true;
}

void ModuleClose(Module *module) {
    if (module->Handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module->Handle));
    }
    *module = Module{};
}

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
