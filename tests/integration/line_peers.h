// Peers on a real pseudo-terminal line, for the integration tests and the
// line benchmark: libmodbus's RTU server in a thread, mbsim as a child
// process and libmodbus's RTU master. No test framework in here.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mbrtu/host.h"

namespace peers {

// A fresh directory under /tmp, and its removal with what it holds.
std::string MakeTempDir();
void RemoveTree(const std::string &dir);

// A pseudo-terminal: the server end (the master side) and the path a Modbus
// master opens (the slave side), held open so masters may come and go.
struct PtyPair {
    int serverFd = -1;
    int holdFd = -1;
    std::string path;
};
bool OpenPtyPair(PtyPair &pty, std::string *error);
void ClosePtyPair(PtyPair &pty);

// libmodbus's RTU server on the server end of a pseudo-terminal, answering
// `station` from a mapping of 65536 cells per table.
class ModbusServer {
public:
    explicit ModbusServer(int station = 1);
    ~ModbusServer();
    ModbusServer(const ModbusServer &) = delete;
    ModbusServer &operator=(const ModbusServer &) = delete;

    bool Start(std::string *error);
    void Stop();
    const std::string &Path() const { return pty_.path; }
    // Runs `fn` on the mapping while the server answers nothing.
    template <typename Fn> void WithMapping(Fn fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        fn(*mapping_);
    }
    // Requests for this station received with a good CRC.
    long Requests() const { return requests_.load(); }

private:
    void Run();

    int station_;
    PtyPair pty_;
    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *mapping_ = nullptr;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
};

// mbsim as a child process with a log; the line is the path it prints.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool Start(const std::string &binary, const std::vector<std::string> &args, std::string *error);
    // SIGTERM and wait; the exit status, or -1 when it had to be killed.
    int Stop();
    const std::string &Path() const { return path_; }
    // Requests mbsim received so far (the "rx" lines of its log).
    int Requests() const;
    std::string Log() const;

private:
    int pid_ = -1;
    std::string path_;
    std::string dir_;
    std::string logPath_;
};

// What mbsim's --init index puts in each table: holding register i holds i,
// input register i holds i ^ 0xFFFF, coil i is i % 2, discrete input i is 1
// when i % 3 == 0.
inline uint16_t IndexHolding(int i) { return static_cast<uint16_t>(i); }
inline uint16_t IndexInput(int i) { return static_cast<uint16_t>(i ^ 0xFFFF); }
inline uint16_t IndexCoil(int i) { return static_cast<uint16_t>(i % 2); }
inline uint16_t IndexDiscrete(int i) { return i % 3 == 0 ? 1 : 0; }

// libmodbus's own RTU master on the same kind of line.
modbus_t *OpenModbusMaster(const std::string &path, int baud, int station, std::string *error);

// Sends `request` (libmodbus adds the CRC) as it is, for what libmodbus's own
// calls refuse to send, and gives the answer in hex ("01 83 03 ..."), or
// what went wrong.
std::string RawRequest(modbus_t *ctx, const std::vector<uint8_t> &request);

} // namespace peers
