// libmodbus's RTU master polling several stations in turn, for the passive
// monitor's tests: a cycle of reads and writes per station, one line per
// exchange on stdout as libmodbus saw it, in the form the tests compare with
// the monitor's lines: "@1 03 -> answer: 100 101", "@2 03 -> exception 02",
// "@3 04 -> crc-error", "@1 06 -> no-answer".
//
//   modbus_poller DEVICE BAUD STATIONS COUNT TIMEOUT_MS
//
// STATIONS is "1,2,3"; COUNT the exchanges in all (0: until SIGTERM).
#include <modbus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnStop(int) { gStop = 1; }

std::string Outcome(int rc, const std::string &values) {
    if (rc >= 0) {
        return values.empty() ? "answer" : "answer: " + values;
    }
    if (errno == EMBBADCRC) {
        return "crc-error";
    }
    if (errno == ETIMEDOUT) {
        return "no-answer";
    }
    if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20) {
        char code[24];
        std::snprintf(code, sizeof code, "exception %02X", errno - MODBUS_ENOBASE);
        return code;
    }
    return std::string("error ") + modbus_strerror(errno);
}

template <typename T> std::string Join(const T *v, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += (i == 0 ? "" : " ") + std::to_string(static_cast<unsigned>(v[i]));
    }
    return text;
}

// The n-th exchange of a station's cycle: its function code and outcome.
std::string Exchange(modbus_t *ctx, long n, int *function) {
    uint16_t regs[8] = {};
    uint8_t bits[16] = {};
    const uint16_t written[2] = {static_cast<uint16_t>(n), static_cast<uint16_t>(n + 1)};
    int rc = -1;
    switch (n % 5) {
    case 0:
        *function = 3;
        rc = modbus_read_registers(ctx, 100, 4, regs);
        return Outcome(rc, rc > 0 ? Join(regs, rc) : "");
    case 1:
        *function = 4;
        rc = modbus_read_input_registers(ctx, 5, 2, regs);
        return Outcome(rc, rc > 0 ? Join(regs, rc) : "");
    case 2:
        *function = 1;
        rc = modbus_read_bits(ctx, 0, 10, bits);
        return Outcome(rc, rc > 0 ? Join(bits, rc) : "");
    case 3:
        *function = 6;
        return Outcome(modbus_write_register(ctx, 200, static_cast<uint16_t>(n)), "");
    default:
        *function = 16;
        return Outcome(modbus_write_registers(ctx, 300, 2, written), "");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: modbus_poller DEVICE BAUD STATIONS COUNT TIMEOUT_MS\n");
        return 2;
    }
    std::vector<int> stations;
    for (const char *p = argv[3]; *p != '\0';) {
        char *end = nullptr;
        stations.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
    }
    const long count = std::atol(argv[4]);
    const long timeoutMs = std::atol(argv[5]);
    modbus_t *ctx = modbus_new_rtu(argv[1], std::atoi(argv[2]), 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "modbus_poller: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 2;
    }
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(timeoutMs / 1000),
                                static_cast<uint32_t>(timeoutMs % 1000 * 1000));
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    for (long n = 0; gStop == 0 && (count == 0 || n < count); ++n) {
        const int station = stations[static_cast<size_t>(n) % stations.size()];
        modbus_set_slave(ctx, station);
        int function = 0;
        const std::string outcome = Exchange(ctx, n / static_cast<long>(stations.size()), &function);
        std::printf("@%d %02X -> %s\n", station, function, outcome.c_str());
    }
    std::fflush(stdout);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
