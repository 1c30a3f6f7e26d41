// libmodbus_reads: libmodbus's own RTU master with its defaults (a response
// time-out and a byte time-out of 500 ms, no error recovery), as the line
// benchmark (scripts/line-shapes.sh) puts it beside mbhost: COUNT reads of
// REGISTERS holding registers from 0 of station 1 on DEVICE, one after the
// other. Prints one line: "reads COUNT ok OK ms-per-read MS", MS the time of
// all the reads, failed ones included, divided by COUNT. A read counts as ok
// when every value is the one libmodbus's RTU server of the tests holds
// (holding register i holds i).
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool ValuesHold(const std::vector<uint16_t> &values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] != static_cast<uint16_t>(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: libmodbus_reads DEVICE BAUD COUNT REGISTERS\n");
        return kExitUsage;
    }
    const int baud = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const int registers = std::atoi(argv[4]);
    if (baud <= 0 || count <= 0 || registers <= 0 || registers > MODBUS_MAX_READ_REGISTERS) {
        std::fprintf(stderr, "libmodbus_reads: BAUD and COUNT positive, REGISTERS 1 to 125\n");
        return kExitUsage;
    }
    modbus_t *ctx = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus_reads: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return kExitFailed;
    }
    std::vector<uint16_t> values(static_cast<size_t>(registers));
    int ok = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::fill(values.begin(), values.end(), 0xFFFF);
        if (modbus_read_registers(ctx, 0, registers, values.data()) == registers && ValuesHold(values)) {
            ++ok;
        }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("reads %d ok %d ms-per-read %.2f\n", count, ok, took.count() / count);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
