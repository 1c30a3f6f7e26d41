// The soak's master: one thread per line of the fault-injecting slave
// (fault_slave.py), every thread through the one loaded driver module and
// the host's serial port, or through libmodbus's RTU master for comparison.
// Each call is a register read, a register write or a write of one bit
// inside a register, and each is checked against what the slave holds:
//   - a read of registers 0-999 is wrong when a value does not name its own
//     address or the values of one answer come from different requests (the
//     slave's data encode both);
//   - a write reported ok must appear in the slave's record of stored writes
//     (each write carries values no other write has);
//   - a bit write may change only its bit: the slave records every register
//     whose other bits a write changed.
// Prints one summary line of "name=value" pairs.
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver_line.h"

namespace {

constexpr int kReadBlocks = 6;        // at 100, 200, ... 600
constexpr int kReadCount = 4;         // all the same length, so one can pass for another
constexpr uint32_t kWriteBase = 1000; // blocks of two registers at 1000, 1010, 1020, 1030
constexpr int kWriteBlocks = 4;
constexpr uint32_t kBitBase = 2000; // registers 2000-2015, bit r % 16 of each
constexpr int kBitRegisters = 16;
constexpr uint16_t kSentinel = 0xBEEF;
constexpr double kHangMs = 5000.0; // far above any call's retries and drain

struct Options {
    std::string master = "driver";
    std::vector<std::string> ptys;
    long transactions = 1000;
    int timeoutMs = 50;
    int retries = 3;
    bool verify = false;
    std::string module;
    std::string mapDir;
    std::string record;
    unsigned seed = 1;
};

struct Counts {
    long calls = 0;
    long ok = 0;
    long failed = 0;
    long reads = 0;
    long readsOk = 0;
    long wrongValues = 0;      // a read reported good with values the slave never served there
    long changedOnFailure = 0; // a failed read that changed the caller's buffer
    long writes = 0;
    long writesOk = 0;
    long verifyMismatches = 0; // --verify read back other values: a write not stored caught
    long verifyReadFailed = 0; // --verify's read-back failed, so the write counts as failed
    long bitWrites = 0;
    long bitWritesOk = 0;
    long hangs = 0;
    double totalMs = 0;
    double maxMs = 0;
};

struct StoredWrite {
    int line;
    uint32_t start;
    uint16_t v0;
    uint16_t v1;
    bool operator<(const StoredWrite &o) const {
        return std::tie(line, start, v0, v1) < std::tie(o.line, o.start, o.v0, o.v1);
    }
};

std::mutex gMutex;
std::vector<StoredWrite> gReportedOk;

// A read of registers 0-999 is right when register a holds (a & 0xFF) << 8
// and one request count in the low byte, the same for the whole answer.
bool IsRightRead(uint32_t start, const uint16_t *values, int count) {
    for (int i = 0; i < count; ++i) {
        if ((values[i] >> 8) != ((start + i) & 0xFF) || (values[i] & 0xFF) != (values[0] & 0xFF)) {
            return false;
        }
    }
    return true;
}

// One line's master, either kind, behind three operations.
class Master {
public:
    virtual ~Master() = default;
    virtual bool Read(uint32_t start, uint16_t *values, int count) = 0;
    virtual bool Write(uint32_t start, const std::vector<uint16_t> &values) = 0;
    virtual bool WriteBit(uint32_t reg, int bit, int value) = 0;
};

class DriverMaster : public Master {
public:
    bool Open(const std::string &pty, const Options &o, std::string *error) {
        peers::DriverParams params;
        params.modulePath = o.module;
        params.mapFile = o.mapDir + "/" + MBRTU_MAP_FILE_NAME;
        params.plcType = "Len127";
        params.responseTimeoutMs = o.timeoutMs;
        params.retryLimit = o.retries;
        return line_.Open(pty, params, error);
    }
    bool Read(uint32_t start, uint16_t *values, int count) override {
        return line_.Read(peers::MakeAddr(1, 'W', peers::kHoldingTable, start), values, count) == 1;
    }
    bool Write(uint32_t start, const std::vector<uint16_t> &values) override {
        return line_.Write(peers::MakeAddr(1, 'W', peers::kHoldingTable, start), values) == 1;
    }
    bool WriteBit(uint32_t reg, int bit, int value) override {
        const MbAddr addr = peers::MakeAddr(1, 'W', peers::kHoldingTable, reg, static_cast<uint8_t>(bit));
        return line_.Write(addr, {static_cast<uint16_t>(value)}) == 1;
    }

private:
    peers::DriverLine line_;
};

// libmodbus's master with its protocol error recovery, each call tried as
// often as the driver sends a request to a silent station.
class LibmodbusMaster : public Master {
public:
    ~LibmodbusMaster() override {
        if (ctx_ != nullptr) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    bool Open(const std::string &pty, const Options &o, std::string *error) {
        attempts_ = std::max(o.retries, 1);
        ctx_ = modbus_new_rtu(pty.c_str(), 9600, 'N', 8, 1);
        if (ctx_ == nullptr || modbus_set_slave(ctx_, 1) != 0 || modbus_connect(ctx_) != 0) {
            *error = "libmodbus cannot open " + pty;
            return false;
        }
        modbus_set_response_timeout(ctx_, 0, static_cast<uint32_t>(o.timeoutMs) * 1000);
        modbus_set_byte_timeout(ctx_, 0, 5000);
        modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_PROTOCOL);
        return true;
    }
    bool Read(uint32_t start, uint16_t *values, int count) override {
        for (int a = 0; a < attempts_; ++a) {
            if (modbus_read_registers(ctx_, static_cast<int>(start), count, values) == count) {
                return true;
            }
        }
        return false;
    }
    bool Write(uint32_t start, const std::vector<uint16_t> &values) override {
        const int n = static_cast<int>(values.size());
        for (int a = 0; a < attempts_; ++a) {
            if (modbus_write_registers(ctx_, static_cast<int>(start), n, values.data()) == n) {
                return true;
            }
        }
        return false;
    }
    bool WriteBit(uint32_t reg, int bit, int value) override {
        uint16_t current = 0;
        if (!Read(reg, &current, 1)) {
            return false;
        }
        const uint16_t mask = static_cast<uint16_t>(1u << bit);
        const uint16_t next = static_cast<uint16_t>(value != 0 ? (current | mask) : (current & ~mask));
        for (int a = 0; a < attempts_; ++a) {
            if (modbus_write_register(ctx_, static_cast<int>(reg), next) == 1) {
                return true;
            }
        }
        return false;
    }

private:
    modbus_t *ctx_ = nullptr;
    int attempts_ = 1;
};

void RunLine(int line, Master *m, const Options &o, std::atomic<long> *left, Counts *c) {
    std::mt19937 rng(o.seed * 7919u + static_cast<unsigned>(line));
    uint32_t writeId = 0;
    int bitValue[kBitRegisters] = {};
    while (left->fetch_sub(1) > 0) {
        const int op = static_cast<int>(rng() % 4); // reads twice as often as each kind of write
        const auto begin = std::chrono::steady_clock::now();
        bool ok = false;
        if (op < 2) {
            const uint32_t start = 100u * (1 + rng() % kReadBlocks);
            uint16_t values[kReadCount];
            std::fill(values, values + kReadCount, kSentinel);
            ok = m->Read(start, values, kReadCount);
            ++c->reads;
            if (ok) {
                ++c->readsOk;
                c->wrongValues += IsRightRead(start, values, kReadCount) ? 0 : 1;
            } else if (o.master == "driver") {
                // The driver leaves the caller's values alone on failure.
                c->changedOnFailure += std::count(values, values + kReadCount, kSentinel) == kReadCount ? 0 : 1;
            }
        } else if (op == 2) {
            const uint32_t block = rng() % kWriteBlocks;
            const uint32_t start = kWriteBase + 10 * block;
            ++writeId;
            const std::vector<uint16_t> values = {static_cast<uint16_t>(writeId & 0xFFFF),
                                                  static_cast<uint16_t>(block << 8 | ((writeId >> 16) & 0xFF))};
            ok = m->Write(start, values);
            if (ok && o.verify) {
                uint16_t back[2] = {kSentinel, kSentinel};
                if (!m->Read(start, back, 2)) {
                    ok = false;
                    ++c->verifyReadFailed;
                } else if (back[0] != values[0] || back[1] != values[1]) {
                    ok = false;
                    ++c->verifyMismatches;
                }
            }
            ++c->writes;
            if (ok) {
                ++c->writesOk;
                std::lock_guard<std::mutex> lock(gMutex);
                gReportedOk.push_back(StoredWrite{line, start, values[0], values[1]});
            }
        } else {
            const int r = static_cast<int>(rng() % kBitRegisters);
            const uint32_t reg = kBitBase + static_cast<uint32_t>(r);
            bitValue[r] ^= 1;
            ok = m->WriteBit(reg, static_cast<int>(reg % 16), bitValue[r]);
            ++c->bitWrites;
            c->bitWritesOk += ok ? 1 : 0;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        ++c->calls;
        (ok ? c->ok : c->failed) += 1;
        c->totalMs += ms;
        c->maxMs = std::max(c->maxMs, ms);
        c->hangs += ms > kHangMs ? 1 : 0;
    }
}

bool ParseArgs(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--master")
            o->master = next();
        else if (a == "--ptys") {
            std::stringstream list(next());
            for (std::string p; std::getline(list, p, ',');)
                if (!p.empty())
                    o->ptys.push_back(p);
        } else if (a == "--transactions")
            o->transactions = std::atol(next().c_str());
        else if (a == "--timeout")
            o->timeoutMs = std::atoi(next().c_str());
        else if (a == "--retries")
            o->retries = std::atoi(next().c_str());
        else if (a == "--verify")
            o->verify = true;
        else if (a == "--module")
            o->module = next();
        else if (a == "--map-dir")
            o->mapDir = next();
        else if (a == "--record")
            o->record = next();
        else if (a == "--seed")
            o->seed = static_cast<unsigned>(std::atoi(next().c_str()));
        else {
            std::fprintf(stderr, "soak_host: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    return !o->ptys.empty() && (o->master == "driver" || o->master == "libmodbus");
}

// The writes the slave recorded as stored, and the registers a bit write
// changed beyond its bit.
void ReadRecord(const std::string &path, std::set<StoredWrite> *stored, long *violations) {
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::istringstream f(text);
        std::string tag;
        f >> tag;
        if (tag == "W") {
            StoredWrite w{};
            unsigned v0 = 0, v1 = 0;
            if (f >> w.line >> w.start >> v0 >> v1) {
                w.v0 = static_cast<uint16_t>(v0);
                w.v1 = static_cast<uint16_t>(v1);
                stored->insert(w);
            }
        } else if (tag == "V") {
            ++*violations;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: soak_host --ptys P1,P2,... [--master driver|libmodbus] [--transactions N] "
                     "[--timeout MS] [--retries N] [--verify] --module M --map-dir D --record FILE\n");
        return 2;
    }
    if (o.master == "driver") {
        peers::WriteTestMap(o.mapDir);
    }
    const size_t n = o.ptys.size();
    std::vector<std::unique_ptr<Master>> masters;
    for (size_t i = 0; i < n; ++i) {
        std::string error;
        if (o.master == "driver") {
            auto m = std::make_unique<DriverMaster>();
            if (!m->Open(o.ptys[i], o, &error)) {
                std::fprintf(stderr, "soak_host: %s\n", error.c_str());
                return 2;
            }
            masters.push_back(std::move(m));
        } else {
            auto m = std::make_unique<LibmodbusMaster>();
            if (!m->Open(o.ptys[i], o, &error)) {
                std::fprintf(stderr, "soak_host: %s\n", error.c_str());
                return 2;
            }
            masters.push_back(std::move(m));
        }
    }
    std::atomic<long> left{o.transactions};
    std::vector<Counts> counts(n);
    std::vector<std::thread> threads;
    const auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
        threads.emplace_back(RunLine, static_cast<int>(i), masters[i].get(), std::cref(o), &left, &counts[i]);
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    masters.clear();
    // Answers still on their way are the slave's business now; its record of
    // the writes it stored is complete once the masters have stopped sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Counts t;
    for (const Counts &c : counts) {
        t.calls += c.calls;
        t.ok += c.ok;
        t.failed += c.failed;
        t.reads += c.reads;
        t.readsOk += c.readsOk;
        t.wrongValues += c.wrongValues;
        t.changedOnFailure += c.changedOnFailure;
        t.writes += c.writes;
        t.writesOk += c.writesOk;
        t.verifyMismatches += c.verifyMismatches;
        t.verifyReadFailed += c.verifyReadFailed;
        t.bitWrites += c.bitWrites;
        t.bitWritesOk += c.bitWritesOk;
        t.hangs += c.hangs;
        t.totalMs += c.totalMs;
        t.maxMs = std::max(t.maxMs, c.maxMs);
    }
    std::set<StoredWrite> stored;
    long violations = 0;
    ReadRecord(o.record, &stored, &violations);
    long notStored = 0;
    for (const StoredWrite &w : gReportedOk) {
        notStored += stored.count(w) == 0 ? 1 : 0;
    }
    std::printf(
        "master=%s%s lines=%zu calls=%ld ok=%ld failed=%ld reads=%ld reads_ok=%ld wrong_values=%ld "
        "changed_on_failure=%ld writes=%ld writes_ok=%ld ok_not_stored=%ld verify_caught=%ld verify_read_failed=%ld "
        "bit_writes=%ld bit_writes_ok=%ld other_bits_changed=%ld hangs=%ld max_ms=%.1f mean_ms=%.2f "
        "seconds=%.1f\n",
        o.master.c_str(), o.verify ? "+verify" : "", n, t.calls, t.ok, t.failed, t.reads, t.readsOk, t.wrongValues,
        t.changedOnFailure, t.writes, t.writesOk, notStored, t.verifyMismatches, t.verifyReadFailed, t.bitWrites,
        t.bitWritesOk, violations, t.hangs, t.maxMs, t.calls > 0 ? t.totalMs / t.calls : 0.0, seconds);
    return 0;
}
