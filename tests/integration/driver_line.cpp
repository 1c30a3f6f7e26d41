/*
 * Gives the tests one object that stands for a master on the line: opening it loads the module,
 * opens the port and then connects the two, and transfers go through that connection until it is
 * closed in reverse order. Helpers beside it pack register addresses and write the map file that
 * the connection loads.
 */
#include "driver_line.h"

#include "line_peers.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <fstream>
#include <utility>

namespace peers {
namespace {

// The map's one word entry covers the whole holding table; the tests build
// their MbAddr values themselves, so the entry only makes the map load.
const char kMapTemplate[] = R"(  <plc plctype="%s" AddrCalcuMode="0"%s MaxSpacing="5">
    <wordaddr ResCount="1">
      <res Reg="D" Jinzhi="d" BJinzhi="d"><Area AreaType="0" RelReg="4" BaseAddr="0" Range="0 65535"/></res>
    </wordaddr>
  </plc>
)";

} // namespace

// Packs from the low byte up: station, kind, an empty byte, bit, table, then 24 bits of offset;
// higher offset bits are dropped. Station 1, kind W, table 4, offset 100 and bit 0 give
// 0x0000643400005701. Casting the table to an unsigned byte first keeps a negative char from
// spreading ones over the offset.
MbAddr MakeAddr(uint8_t station, uint8_t kind, char table, uint32_t offset, uint8_t bit) {
    return static_cast<MbAddr>(station) | static_cast<MbAddr>(kind) << 8 | static_cast<MbAddr>(bit) << 24 |
           static_cast<MbAddr>(static_cast<uint8_t>(table)) << 32 | static_cast<MbAddr>(offset & 0xFFFFFF) << 40;
}

std::string WriteTestMap(const std::string &dir) {
    std::string text = "<ModbusRegMap>\n";
    const std::pair<const char *, const char *> types[] = {{"Default", ""},
                                                           {"Len127", " MaxReadLen=\"127\""},
                                                           {"Len125", " MaxReadLen=\"125\""},
                                                           {"Len123", " MaxReadLen=\"123\""}};
    for (const auto &[type, len] : types) {
        // The 64 spare bytes hold the two inserted strings, at most 23 characters together; a
        // longer entry in the list could be cut off by snprintf.
        char block[sizeof kMapTemplate + 64];
        std::snprintf(block, sizeof block, kMapTemplate, type, len);
        text += block;
    }
    text += "</ModbusRegMap>\n";
    const std::string path = dir + "/" + MBRTU_MAP_FILE_NAME;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(path) << text;
    return path;
}

const std::string &SharedTestMap() {
    // Members are initialised in the order they are declared, so the directory has to stay above
    // the file written into it.
    struct MapDir {
        std::string dir = MakeTempDir();
        std::string file = WriteTestMap(dir);
        ~MapDir() { RemoveTree(dir); }
    };
    // Created at the first call and removed when the program ends; all tests of one process share
    // the file.
    static const MapDir shared;
    return shared.file;
}

DriverParams BenchParams(const std::string &modulePath, const std::string &mapFile, int32_t baud) {
    DriverParams params;
    params.modulePath = modulePath;
    params.mapFile = mapFile;
    params.plcType = "Len125";
    params.baud = baud;
    params.charTimeoutMs = kBenchCharTimeoutMs;
    return params;
}

DriverLine::~DriverLine() { Close(); }

// A failing step closes what the earlier ones opened, newest first, and returns false with the
// reason in the error string. The open flag is set only at the end, so Close does nothing after a
// failure.
bool DriverLine::Open(const std::string &path, const DriverParams &params, std::string *error) {
    host::SerialConfig config;
    config.BaudRate = params.baud;
    config.Parity = 'N';
    config.ResponseTimeoutMs = params.responseTimeoutMs;
    config.Trace = params.trace;
    config.SilentInterval = params.silentInterval;
    config.CharTimeoutMs = params.charTimeoutMs;
    config.Echo = params.echo;
    if (!host::ModuleOpen(&module_, params.modulePath, error)) {
        return false;
    }
    if (!host::LineOpen(&port_, path, config, error)) {
        host::ModuleClose(&module_);
        return false;
    }
    // The tests put a second master on the same line to check what the
    // driver wrote; the port's exclusive mode would refuse it to a non-root user.
    if (!host::IsTcpLine(path)) {
        ioctl(static_cast<int>(port_.Port.Handle), TIOCNXCL);
    }
    host::ConnParams conn;
    conn.MapFile = params.mapFile;
    conn.PlcType = params.plcType;
    conn.DefaultStation = params.station;
    conn.RetryLimit = params.retryLimit;
    // Takes the character timeout from the opened port, not from the config, so the line has to be
    // open before this.
    conn.Link = host::SerialLinkSettings(config, port_.CharTimeoutMs);
    if (!host::ConnectionOpen(&conn_, module_, conn, &port_.Port, error)) {
        host::LineClose(&port_);
        host::ModuleClose(&module_);
        return false;
    }
    open_ = true;
    return true;
}

void DriverLine::Close() {
    // Lets the destructor run after an explicit Close without closing the handles twice.
    if (!open_)
        return;
    host::ConnectionClose(&conn_);
    host::LineClose(&port_);
    host::ModuleClose(&module_);
    open_ = false;
}

int32_t DriverLine::Read(MbAddr addr, uint16_t *values, int32_t count) {
    return host::ConnectionTransfer(&conn_, addr, PLC_READ, values, count);
}

// Takes the vector by value: the transfer gets a mutable pointer, and the caller's values stay as
// they were for later comparison.
int32_t DriverLine::Write(MbAddr addr, std::vector<uint16_t> values) {
    return Write(addr, values.data(), static_cast<int32_t>(values.size()));
}

int32_t DriverLine::Write(MbAddr addr, uint16_t *values, int32_t count) {
    return host::ConnectionTransfer(&conn_, addr, PLC_WRITE, values, count);
}

} // namespace peers
