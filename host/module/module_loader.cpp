// Finding the module, PLC_Init and the entry slots, as a runtime uses them;
// the system's own loader calls are in module_loader_posix.cpp and
// module_loader_win32.cpp.
#include "module/module_loader.h"
#include "module/module_loader_platform.h"
#include "module/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

using namespace loader_detail;

// The driver joins directory and file name in a 260-byte buffer.
constexpr size_t kMaxMapDirBytes = 243;
constexpr int32_t kHostVersion = 1;
// Beside mbhost in a build tree: the copy of its own map (host/CMakeLists.txt).
constexpr const char *kPlainMapDirName = "mbhost-plain";

// stat follows symbolic links, so a link to a regular file counts as a file, while a directory
// does not.
bool FileExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A regular file of exactly these bytes; a file of another size is not
// read at all (nor a device or a pipe, which could be read forever).
bool FileHolds(const std::string &path, const std::string &text) {
    struct stat st {};
    std::string bytes;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size() &&
           ReadWholeFile(path, &bytes) && bytes == text;
}

// The separator stays on the result, so a file name can be appended directly: "maps/a.xml" gives
// "maps/", and "a.xml" gives "./".
std::string DirectoryOf(const std::string &file) {
    const size_t slash = file.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string &file) {
    const size_t slash = file.find_last_of(kSeparators);
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

bool CopyFile(const std::string &from, const std::string &to, std::string *error) {
    std::string bytes;
    // ReadWholeFile restores the errno of the read after closing the file, so the message below
    // names the read's error and not one from fclose.
    if (!ReadWholeFile(from, &bytes)) {
        *error = "cannot read the map file " + from + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteWholeFile(to, bytes)) {
        *error = "cannot copy the map file to " + to;
        return false;
    }
    return true;
}

// Clearing TempDir makes a repeated call do nothing, which lets both ConnectionOpen and
// ConnectionClose call this.
void RemoveTempDir(Connection *conn) {
    if (conn->TempDir.empty()) {
        return;
    }
    // The qualified name is needed: inside this unnamed namespace the Connection overload hides
    // the one that takes a path.
    host::RemoveTempDir(conn->TempDir);
    conn->TempDir.clear();
}

// The slot carries no type to check against, so Fn must match the signature of the entry in that
// slot.
template <typename Fn> Fn SlotAs(const PlcConn &conn, int slot) { return reinterpret_cast<Fn>(conn.EntrySlots[slot]); }

void FillConnection(Connection *conn, const ConnParams &params, CommPort *port) {
    // Starting from a fresh record keeps slots and settings of an earlier connection from showing
    // through in fields not set below.
    conn->Conn = PlcConn{};
    conn->Conn.DefaultStation = params.DefaultStation;
    conn->Conn.Port = port;
    conn->Conn.LinkSettings = params.Link;
    conn->Conn.RetryLimit = params.RetryLimit;
    conn->Conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    // The last byte is left as the reset above made it and ends the string; ConnectionOpen has
    // already refused names that would be cut.
    std::strncpy(conn->Conn.PlcType, params.PlcType.c_str(), sizeof conn->Conn.PlcType - 1);
    conn->Info = InitInfo{};
    conn->Info.HostVersion = kHostVersion;
    // This points into conn->MapDir's own buffer, so PrepareMapDir must run first and MapDir must
    // not change while the module may read Info.
    conn->Info.MapDir = conn->MapDir.c_str();
}

} // namespace

std::string DefaultModulePath() {
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        const std::string beside = dir + kSeparator;
        // A build tree keeps the module one level above the tools; an
        // installed tree at the path from bin/ to the module's directory.
#ifdef MBRTU_INSTALLED_MODULE_DIR
        const std::string installed = beside + MBRTU_INSTALLED_MODULE_DIR + kSeparator + kModuleFile;
#else
        const std::string installed = beside + kModuleFile;
#endif
        // The first candidate that exists wins, so a module one level up is preferred to one
        // beside the executable.
        for (const std::string &candidate :
             {beside + ".." + kSeparator + kModuleFile, installed, beside + kModuleFile}) {
            if (ModuleFileExists(candidate)) {
                return candidate;
            }
        }
    }
#ifdef MBRTU_DEFAULT_MODULE
    return MBRTU_DEFAULT_MODULE;
#else
    // ModuleOpen puts the current directory before a bare name, so this fallback is looked for
    // there.
    return kModuleFile;
#endif
}

std::string InstalledSampleHint(const std::string &mapPath) {
#ifdef MBRTU_INSTALLED_MAP_DIR
    // The colon test rules out drive paths such as "C:maps"; it applies on every platform, so a
    // POSIX name with a colon gets no hint either.
    const bool relative =
        !mapPath.empty() && std::strchr(kSeparators, mapPath[0]) == nullptr && mapPath.find(':') == std::string::npos;
    const std::string dir = ExecutableDir();
    std::string sample = dir + kSeparator + MBRTU_INSTALLED_MAP_DIR + kSeparator + MBRTU_MAP_FILE_NAME;
    std::replace(sample.begin(), sample.end(), '/', kSeparator); // the path as the system writes it
    if (relative && !dir.empty() && FileExists(sample)) {
        return "; the sample map is installed as " + sample;
    }
#else
    (void)mapPath;
#endif
    return std::string();
}

std::string ShippedPlainMapDir(const std::string &text) {
    const std::string dir = ExecutableDir();
    if (dir.empty()) {
        return std::string();
    }
    const std::string beside = dir + kSeparator;
    const std::string candidates[] = {
        beside + kPlainMapDirName + kSeparator,
#ifdef MBRTU_INSTALLED_PLAIN_DIR
        beside + MBRTU_INSTALLED_PLAIN_DIR + kSeparator,
#endif
    };
    for (std::string candidate : candidates) {
        std::replace(candidate.begin(), candidate.end(), '/', kSeparator); // the path as the system writes it
        // A directory too long for the driver's buffer is passed over, and the byte comparison
        // keeps a copy that differs from `text` from being used in its place.
        if (candidate.size() <= kMaxMapDirBytes && FileHolds(candidate + MBRTU_MAP_FILE_NAME, text)) {
            return candidate;
        }
    }
    return std::string();
}

// *module is filled only after both the load and the entry look-up succeed. On failure it keeps
// its old contents, and a library already loaded is unloaded here, as no one else holds its
// handle.
bool ModuleOpen(Module *module, const std::string &path, std::string *error) {
    // A bare file name would send the system's loader searching its own paths.
    const std::string where =
        path.find_first_of(kSeparators) == std::string::npos ? std::string(".") + kSeparator + path : path;
    std::string why;
    void *handle = LoadModule(where, &why);
    if (handle == nullptr) {
        *error = "cannot load the module " + path + ": " + why;
        return false;
    }
    const PlcInitFn init = FindInit(handle);
    if (init == nullptr) {
        *error = "the module " + path + " exports no " + kInitName;
        UnloadModule(handle);
        return false;
    }
    module->Handle = handle;
    module->Init = init;
    module->Path = path;
    return true;
}

// Close the connections first: their entry pointers come from this module and must not be called
// once it is unloaded. The reset makes a second call harmless.
void ModuleClose(Module *module) {
    if (module->Handle != nullptr) {
        UnloadModule(module->Handle);
    }
    *module = Module{};
}

bool PrepareMapDir(const std::string &mapFile, Connection *conn, std::string *error) {
    if (!FileExists(mapFile)) {
        *error = "no map file " + mapFile;
        return false;
    }
    const std::string dir = DirectoryOf(mapFile);
    // The directory is used in place only when the name matches exactly, case included. Its length
    // counts the trailing separator: 243 bytes, 16 for ModbusRegMap.xml and the ending zero make
    // 260.
    if (BaseNameOf(mapFile) == MBRTU_MAP_FILE_NAME && dir.size() <= kMaxMapDirBytes) {
        conn->MapDir = dir;
        return true;
    }
    if (!MakeTempDir(&conn->TempDir, error)) {
        return false;
    }
    // ConnectionOpen returns at once when this method fails, so the new directory has to be
    // removed here.
    if (!CopyFile(mapFile, conn->TempDir + "/" + MBRTU_MAP_FILE_NAME, error)) {
        RemoveTempDir(conn);
        return false;
    }
    conn->MapDir = conn->TempDir + "/";
    return true;
}

bool ConnectionOpen(Connection *conn, const Module &module, const ConnParams &params, CommPort *port,
                    std::string *error) {
    // Checked before a directory is made or the module is called, so there is nothing to undo.
    if (params.PlcType.size() >= sizeof conn->Conn.PlcType) {
        *error = "PLC type name longer than 127 characters";
        return false;
    }
    if (!PrepareMapDir(params.MapFile, conn, error)) {
        return false;
    }
    FillConnection(conn, params, port);
    // The entries are taken only after PLC_Init returns 1, so a refused connection is not given to
    // PLC_Exit.
    if (module.Init(&conn->Conn, &conn->Info) != 1) {
        *error = "PLC_Init refused the connection (map " + params.MapFile + ", PLC type '" + params.PlcType + "')";
        RemoveTempDir(conn);
        return false;
    }
    // After this, MapDir and Info.MapDir may name a directory that is gone, so the map cannot be
    // read through them again.
    RemoveTempDir(conn); // the driver reads its map in PLC_Init alone: the copy has done its work
    conn->Exit = SlotAs<PlcExitFn>(conn->Conn, PLC_SLOT_EXIT);
    conn->ReadWrite = SlotAs<PlcReadWriteFn>(conn->Conn, PLC_SLOT_READWRITE);
    conn->Convert = SlotAs<PlcConvertFn>(conn->Conn, PLC_SLOT_CONVERT);
    conn->MergeCheck = conn->Conn.MergeCheck;
    // PLC_Init has succeeded by now, so the failure goes through ConnectionClose, which still
    // calls PLC_Exit if that slot was filled.
    if (conn->Exit == nullptr || conn->ReadWrite == nullptr || conn->Convert == nullptr ||
        conn->MergeCheck == nullptr) {
        *error = "PLC_Init left an entry slot or the merge check empty";
        ConnectionClose(conn);
        return false;
    }
    return true;
}

// Setting Exit to null keeps a second close from calling PLC_Exit again.
void ConnectionClose(Connection *conn) {
    if (conn->Exit != nullptr) {
        conn->Exit(&conn->Conn, 0);
    }
    conn->Exit = nullptr;
    conn->ReadWrite = nullptr;
    conn->Convert = nullptr;
    conn->MergeCheck = nullptr;
    RemoveTempDir(conn);
}

// Needs an open connection, as ReadWrite is null before ConnectionOpen succeeds and after
// ConnectionClose. The entry takes the address in two halves: 0x0000000500000007 is passed as low
// 7 and high 5.
int32_t ConnectionTransfer(Connection *conn, MbAddr addr, int32_t direction, uint16_t *values, int32_t count) {
    const uint32_t low = static_cast<uint32_t>(addr);
    const uint32_t high = static_cast<uint32_t>(addr >> 32);
    return conn->ReadWrite(&conn->Conn, low, high, direction, values, count, 0);
}

} // namespace host
