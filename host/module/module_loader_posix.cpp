// dlopen and dlsym, as a POSIX runtime loads the module; the temporary
// directory for a map copy, in memory where the system has room for it.
#ifndef _WIN32

#include "module/module_loader.h"
#include "module/module_loader_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace loader_detail {

std::string ExecutableDir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return std::string();
    }
    buf[n] = '\0';
    std::string path(buf);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ModuleFileExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void *LoadModule(const std::string &where, std::string *why) {
    void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        *why = text != nullptr ? text : "unknown error";
    }
    return handle;
}

PlcInitFn FindInit(void *handle) { return reinterpret_cast<PlcInitFn>(dlsym(handle, kInitName)); }

void UnloadModule(void *handle) { dlclose(handle); }

} // namespace loader_detail

namespace {

bool IsAbsolute(const char *path) { return path != nullptr && path[0] == '/'; }

// A directory this process may make entries in.
bool IsWritableDir(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// Where the map directories go: $TMPDIR when the user names one; else a
// file system in memory where there is one (the user's runtime directory,
// then /dev/shm), as a file made and removed on a disk's file system costs a
// short run a quarter of its CPU time in the journal; else /tmp.
std::string TempBase() {
    const char *named = std::getenv("TMPDIR");
    if (IsAbsolute(named)) {
        return named;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsAbsolute(runtime) && IsWritableDir(runtime)) {
        return runtime;
    }
    return IsWritableDir("/dev/shm") ? "/dev/shm" : "/tmp";
}

} // namespace

bool MakeTempDir(std::string *dir, std::string *error) {
    std::string pattern = TempBase() + "/mbhost-map.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        *error = "cannot make a temporary directory for the map in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                 std::strerror(errno);
        return false;
    }
    *dir = pattern;
    WatchTempDir(*dir);
    return true;
}

} // namespace host

#endif
