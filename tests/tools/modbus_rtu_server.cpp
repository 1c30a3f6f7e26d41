// modbus_rtu_server: libmodbus's RTU server for station 1 on a new
// pseudo-terminal, as a process of its own, so that a master which is not
// linked with the tests (mbhost.exe under Wine) has an independent peer.
// The first line on stdout is the path a master opens; it serves until
// SIGINT, SIGTERM or SIGHUP and then reports the requests it received on
// stderr.
//
// The tables start out as a pattern that tells them apart, so a read from
// the wrong table shows:
//   coil i            on when i % 3 == 0
//   discrete input i  on when i is odd
//   holding reg i     i
//   input reg i       65535 - i
#include <signal.h>

#include <cstdio>
#include <string>

#include "line_peers.h"

namespace {

constexpr int kStation = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PresetTables(modbus_mapping_t &m) {
    for (int i = 0; i < m.nb_bits; ++i)
        m.tab_bits[i] = i % 3 == 0 ? 1 : 0;
    for (int i = 0; i < m.nb_input_bits; ++i)
        m.tab_input_bits[i] = i % 2;
    for (int i = 0; i < m.nb_registers; ++i)
        m.tab_registers[i] = static_cast<uint16_t>(i);
    for (int i = 0; i < m.nb_input_registers; ++i)
        m.tab_input_registers[i] = static_cast<uint16_t>(0xFFFF - i);
}

// Blocked before the server's thread starts, so it inherits the mask and
// only the waiting main thread takes them.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

int main(int argc, char **) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: modbus_rtu_server (no options; stop it with SIGTERM)\n");
        return kExitUsage;
    }
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    peers::ModbusServer server(kStation);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "modbus_rtu_server: %s\n", error.c_str());
        return kExitFailed;
    }
    server.WithMapping(PresetTables);
    // The path goes out after the preset: no master can ask before it.
    std::printf("%s\n", server.Path().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    server.Stop();
    std::fprintf(stderr, "modbus_rtu_server: %ld requests for station %d received\n", server.Requests(), kStation);
    return 0;
}
