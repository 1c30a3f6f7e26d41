// mbhost's command line: the options (anywhere on the line, "--name value" or
// "--name=value"), the command and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/value_format.h"

namespace host {

struct Options {
    std::string Port;
    int32_t Baud = 9600;
    char Parity = 'E';
    int32_t StopBits = 1;
    int32_t Station = 1;
    int32_t Retries = 2;
    std::string Map;
    std::string Plc;
    int32_t TimeoutMs = 450;
    int32_t CharTimeoutMs = 0;  // 0: from the baud rate
    int32_t TurnaroundMs = 100; // quiet after a broadcast
    bool Force = false;         // write: send writes to read-only tables all the same
    int32_t ConnectTimeoutMs = 3000;
    bool Echo = false;
    bool Trace = false;
    bool Json = false;
    bool Verify = false; // write: read the values back and compare
    std::string Module;
    int32_t IntervalMs = 1000;
    int32_t Loops = 0; // poll --count: 0 runs until interrupted
    bool Help = false;
    bool Version = false;
    bool TimeoutGiven = false; // scan waits 100 ms unless --timeout says otherwise
    bool RetriesGiven = false; // scan asks once unless --retries says otherwise
    ValueFormat Format = ValueFormat::Default;
    WordOrder Order = WordOrder::ABCD;
    bool OrderGiven = false;
    std::string Csv;            // poll: the CSV log file
    bool CsvAppend = false;     // poll --append: rows go to the end of an existing --csv file
    std::string Plot;           // poll: the SVG chart of the run
    bool PlanByModule = false;  // poll --plan module: blocks by the module's merge check, not by wire time
    bool DryRun = false;        // poll: print the plan and stop, without a port
    bool OneBased = false;      // plain addresses count registers from 1, as device manuals do
    std::vector<int32_t> Bauds; // scan: baud rates to try (empty: --baud)
    std::vector<char> Parities; // scan: parities to try (empty: --parity)
    bool ScanAll = false;       // scan --all: every station and setting, not up to the first found
    bool Rs485 = false;         // the kernel's RS-485 mode (Windows: RTS toggle)
    int32_t Rs485BeforeMs = 0;  // RTS on this long before a frame is sent
    int32_t Rs485AfterMs = 0;   // and held this long after it
    char Rts = 0;               // --rts on|off: '1' or '0'; 0 leaves RTS alone
    int32_t IdentObject = -1;   // ident --object: one object (-1: every category the device has)
    std::string Command;
    std::vector<std::string> Args;
};

// Parses argv[1..argc-1]; on failure *error is one line for the user.
bool ParseOptions(int argc, const char *const *argv, Options *out, std::string *error);

// Checks the command and its argument count.
bool CheckCommand(const Options &opts, std::string *error);

// The --help text: every command and option with an example.
std::string UsageText();

// A decimal integer in [low, high]; false when it is not.
bool ParseInt(const std::string &text, int64_t low, int64_t high, int64_t *value);

} // namespace host
