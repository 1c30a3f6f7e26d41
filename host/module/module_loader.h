// Loads the driver module the way an HMI runtime does: dlopen, PLC_Init
// found by name, a connection record filled field by field, and from then on
// only the entry slots and the merge check that PLC_Init left in it.
#pragma once

#include <cstdint>
#include <string>

#include "mbrtu/host.h"

namespace host {

struct Module {
    void *Handle = nullptr;
    PlcInitFn Init = nullptr;
    std::string Path;
};

// The module beside this executable's build tree (<exe dir>/../ and
// <exe dir>/), else the one this build produced.
std::string DefaultModulePath();

// For a relative map path that cannot be opened, such as the README's
// maps/ModbusRegMap.xml outside the source tree: "; the sample map is
// installed as PATH" when mbhost is in an installed tree that has it
// (share/ModbusRTU_All/maps/), else "".
std::string InstalledSampleHint(const std::string &mapPath);

// The directory (with its separator) of the copy of mbhost's own map that
// ships with it, when that file holds exactly `text`: <exe dir>/mbhost-plain/
// in a build tree, the installed data directory in an installed tree; ""
// when neither does, and mbhost writes its own.
std::string ShippedPlainMapDir(const std::string &text);

bool ModuleOpen(Module *module, const std::string &path, std::string *error);
void ModuleClose(Module *module);

// What a runtime configures for one connection.
struct ConnParams {
    std::string MapFile; // any name: copied when it is not ModbusRegMap.xml
    std::string PlcType;
    int32_t DefaultStation = 1;
    int32_t RetryLimit = 3;
    LinkSettings Link{};
};

// One initialised connection and the entries PLC_Init gave it.
struct Connection {
    PlcConn Conn{};
    InitInfo Info{};
    std::string MapDir;  // with the trailing '/'
    std::string TempDir; // a directory made for a copy of the map, or empty
    PlcExitFn Exit = nullptr;
    PlcReadWriteFn ReadWrite = nullptr;
    PlcConvertFn Convert = nullptr;
    PlcCanMergeFn MergeCheck = nullptr;
};

// The directory (with '/') that holds `mapFile` under the name the driver
// appends; copies the file into a fresh temporary directory when its own name
// differs or its directory is too long for the driver's path buffer.
bool PrepareMapDir(const std::string &mapFile, Connection *conn, std::string *error);

// A fresh, empty directory in the system's temporary directory ($TMPDIR on
// POSIX); its path, without a trailing separator, in *dir. Until
// RemoveTempDir, the handlers of the signals that end a process (interrupt,
// terminate, hang-up, broken pipe, quit) remove it and the map file it holds
// before the signal takes its course.
bool MakeTempDir(std::string *dir, std::string *error);

// Takes `dir` into the signal handlers' care (MakeTempDir does it).
void WatchTempDir(const std::string &dir);

// Removes the map file in a directory MakeTempDir made, then the directory.
void RemoveTempDir(const std::string &dir);

// Fills conn->Conn like a runtime, calls PLC_Init and takes the slots. On
// failure the connection holds nothing to release but a temporary directory.
bool ConnectionOpen(Connection *conn, const Module &module, const ConnParams &params, CommPort *port,
                    std::string *error);

// PLC_Exit through slot 0. (A temporary map copy goes as soon as PLC_Init
// has read it.)
void ConnectionClose(Connection *conn);

// Reads (direction 0) or writes (1) count 16-bit values at addr; 1 or 0.
int32_t ConnectionTransfer(Connection *conn, MbAddr addr, int32_t direction, uint16_t *values, int32_t count);

} // namespace host
