// The driver module on a serial line as a runtime drives it: loaded with
// dlopen, PLC_Init on a connection record, the host's port layer underneath:
// a serial line, or a TCP line (tcp://HOST:PORT). No test framework in here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mbrtu/host.h"
#include "module/module_loader.h"
#include "port/serial_port.h"
#include "port/tcp_port.h"

namespace peers {

// Table codes of MbAddr byte 4.
constexpr char kCoilTable = '0';
constexpr char kInputTable = '1';
constexpr char kInputRegTable = '3';
constexpr char kHoldingTable = '4';
constexpr uint8_t kNoBit = 0xFF;

MbAddr MakeAddr(uint8_t station, uint8_t kind, char table, uint32_t offset, uint8_t bit = kNoBit);

// Writes ModbusRegMap.xml into `dir` with one PLC type per block length:
// "Default" (no MaxReadLen: the driver's default of 127), "Len127", "Len125"
// and "Len123" (the standard read and write limits of registers). Returns
// the file's path.
std::string WriteTestMap(const std::string &dir);

// That map, written once per process into a directory of its own, which goes
// when the process ends: for suites that share one map file.
const std::string &SharedTestMap();

struct DriverParams {
    std::string modulePath;
    std::string mapFile;
    std::string plcType = "Len127";
    int32_t baud = 9600;
    int32_t retryLimit = 3;
    int32_t responseTimeoutMs = 1000;
    int32_t station = 1;
    FILE *trace = nullptr;      // the port's frame trace, for debugging
    int32_t charTimeoutMs = 0;  // 0: from the baud rate
    bool silentInterval = true; // false: the port's test-only setting without it
    bool echo = false;          // the port removes the echo of each request
};

// The inter-character time-out of the line benchmarks. A loaded machine may
// pause mbsim between two bytes of an answer for longer than the port's 5 ms
// floor, and the driver would resend (and then drain the line for two
// response time-outs); libmodbus waits 500 ms for the next byte. 20 ms keeps
// both out of the scheduler's way.
constexpr int32_t kBenchCharTimeoutMs = 20;

// The driver as the line benchmarks open it: `modulePath` on `mapFile`,
// blocks of 125 registers, kBenchCharTimeoutMs.
DriverParams BenchParams(const std::string &modulePath, const std::string &mapFile, int32_t baud);

// The driver module on a serial line, as a runtime drives it.
class DriverLine {
public:
    DriverLine() = default;
    ~DriverLine();
    DriverLine(const DriverLine &) = delete;
    DriverLine &operator=(const DriverLine &) = delete;

    bool Open(const std::string &path, const DriverParams &params, std::string *error);
    void Close();
    int32_t Read(MbAddr addr, uint16_t *values, int32_t count);
    int32_t Write(MbAddr addr, std::vector<uint16_t> values);
    int32_t Write(MbAddr addr, uint16_t *values, int32_t count); // without a copy of the values
    host::SerialPort &Port() { return port_; }

private:
    host::Module module_;
    host::SerialPort port_;
    host::Connection conn_;
    bool open_ = false;
};

} // namespace peers
