// port_cost: one master running one workload against a Modbus RTU slave on
// a pseudo-terminal, for counting its instructions per transaction under
// callgrind (run.sh). The master is the driver module behind the host's
// serial port layer, as mbhost drives it, or libmodbus's own RTU master.
// Only PortCostRun is meant to be counted (--toggle-collect): the set-up,
// the warm-up and the check of the values stay outside it.
//
//   port_cost --master ours|libmodbus --workload read10|read125|coils2000|write10
//             --count N --port PTY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"
#include "port/serial_port.h"

namespace {

constexpr int kBaud = 115200;
constexpr int kWarmup = 5;

struct Workload {
    const char *name;
    bool write;
    bool bits;
    int count;
};

const Workload kWorkloads[] = {
    {"read10", false, false, 10},
    {"read125", false, false, 125},
    {"coils2000", false, true, 2000},
    {"write10", true, false, 10},
};

const Workload *FindWorkload(const std::string &name) {
    for (const Workload &w : kWorkloads) {
        if (name == w.name)
            return &w;
    }
    return nullptr;
}

// The slave's tables start as modbus_rtu_server presets them: coil i on
// when i % 3 == 0, holding register i holds i.
bool ValuesAsPreset(const Workload &w, const std::vector<uint16_t> &regs, const std::vector<uint8_t> &bits) {
    for (int i = 0; i < w.count; ++i) {
        if (w.bits ? bits[i] != (i % 3 == 0 ? 1 : 0) : regs[i] != i)
            return false;
    }
    return true;
}

} // namespace

// `count` transactions; how many failed.
int RunTransactions(int count, const std::function<bool()> &transact) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!transact())
            ++failed;
    }
    return failed;
}

// Not counted: the warm-up, whose first transaction also pays for what each
// master does once (the dynamic linker binding the library calls it makes).
extern "C" __attribute__((noinline)) int PortCostWarmUp(int count, const std::function<bool()> &transact) {
    return RunTransactions(count, transact);
}

// Counted by callgrind: `count` transactions, nothing else.
extern "C" __attribute__((noinline)) int PortCostRun(int count, const std::function<bool()> &transact) {
    return RunTransactions(count, transact);
}

int main(int argc, char **argv) {
    host::SerialTimersOnTime(); // as mbhost does: the thread is the port's alone
    std::string master, workload, port;
    int count = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--master")
            master = argv[i + 1];
        else if (key == "--workload")
            workload = argv[i + 1];
        else if (key == "--count")
            count = std::atoi(argv[i + 1]);
        else if (key == "--port")
            port = argv[i + 1];
    }
    const Workload *w = FindWorkload(workload);
    if (w == nullptr || port.empty() || count < 1 || (master != "ours" && master != "libmodbus")) {
        std::fprintf(stderr,
                     "usage: port_cost --master ours|libmodbus --workload read10|read125|coils2000|write10 "
                     "--count N --port PTY\n");
        return 2;
    }
    std::string error;
    std::vector<uint16_t> regs(2048);
    std::vector<uint8_t> bits(2048);
    std::vector<uint16_t> values(static_cast<size_t>(w->count));
    for (int i = 0; i < w->count; ++i)
        values[static_cast<size_t>(i)] = static_cast<uint16_t>(i); // what the registers hold already
    std::function<bool()> transact;
    peers::DriverLine driver;
    modbus_t *ctx = nullptr;
    const std::string dir = peers::MakeTempDir();
    if (master == "ours") {
        peers::DriverParams params;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = peers::WriteTestMap(dir);
        params.plcType = "Len125";
        params.baud = kBaud;
        if (!driver.Open(port, params, &error)) {
            std::fprintf(stderr, "port_cost: %s\n", error.c_str());
            return 1;
        }
        const MbAddr addr =
            peers::MakeAddr(1, w->bits ? 'X' : 'W', w->bits ? peers::kCoilTable : peers::kHoldingTable, 0);
        if (w->write) {
            transact = [&driver, &values, addr] {
                return driver.Write(addr, values.data(), static_cast<int32_t>(values.size())) == 1;
            };
        } else if (w->bits) {
            // The driver hands bits over one per 16-bit value; they are
            // checked after the count.
            transact = [&driver, &regs, addr, w] { return driver.Read(addr, regs.data(), w->count) == 1; };
        } else {
            transact = [&driver, &regs, addr, w] { return driver.Read(addr, regs.data(), w->count) == 1; };
        }
    } else {
        ctx = peers::OpenModbusMaster(port, kBaud, 1, &error);
        if (ctx == nullptr) {
            std::fprintf(stderr, "port_cost: %s\n", error.c_str());
            return 1;
        }
        if (w->write) {
            transact = [ctx, &values, w] {
                return modbus_write_registers(ctx, 0, w->count, values.data()) == w->count;
            };
        } else if (w->bits) {
            transact = [ctx, &bits, w] { return modbus_read_bits(ctx, 0, w->count, bits.data()) == w->count; };
        } else {
            transact = [ctx, &regs, w] { return modbus_read_registers(ctx, 0, w->count, regs.data()) == w->count; };
        }
    }
    int failed = PortCostWarmUp(kWarmup, transact) != 0 ? 1 : 0;
    failed += PortCostRun(count, transact);
    // The values the last transaction left, checked outside the count.
    bool right = true;
    if (!w->write) {
        if (master == "ours" && w->bits) {
            for (int i = 0; i < w->count; ++i)
                bits[static_cast<size_t>(i)] = static_cast<uint8_t>(regs[static_cast<size_t>(i)]);
        }
        right = ValuesAsPreset(*w, regs, bits);
    }
    if (ctx != nullptr) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    driver.Close();
    peers::RemoveTree(dir);
    std::printf("%s %s %d transactions, %d failed, values %s\n", master.c_str(), w->name, count, failed,
                right ? "right" : "WRONG");
    return failed == 0 && right ? 0 : 1;
}
