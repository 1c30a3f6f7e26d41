// What each platform's loader file (module_loader_posix.cpp,
// module_loader_win32.cpp) gives the platform-neutral module_loader.cpp:
// the module's file name, where the executable lies, and the system's own
// load, symbol look-up and unload. Finding the module, checking its entry and
// everything after that is the same on both.
#pragma once

#include <string>

#include "mbrtu/host.h"

namespace host {
namespace loader_detail {

#ifdef _WIN32
constexpr const char *kModuleFile = "ModbusRTU_All.dll";
constexpr char kSeparator = '\\';
constexpr const char *kSeparators = "/\\"; // a path may use either
#else
constexpr const char *kModuleFile = "libModbusRTU_All.so";
constexpr char kSeparator = '/';
constexpr const char *kSeparators = "/";
#endif
constexpr const char *kInitName = "PLC_Init";

// The running executable's directory without a trailing separator; empty when
// the system does not say.
std::string ExecutableDir();

// A file, not a directory, is at `path`.
bool ModuleFileExists(const std::string &path);

// The loaded module at `where`, or nullptr with the system's reason in *why.
void *LoadModule(const std::string &where, std::string *why);

// The module's kInitName, or nullptr when it exports none.
PlcInitFn FindInit(void *handle);

void UnloadModule(void *handle);

} // namespace loader_detail
} // namespace host
