// The driver module behind the host's TCP port, as a runtime drives it over
// a serial device server: against mbsim --tcp, and against libmodbus's RTU
// server behind socat (a TCP listener on loopback bridged to the server's
// pseudo-terminal, which is what a device server does with its serial port).
// Every address is on loopback; every port is one the system picked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

using peers::MakeAddr;

constexpr uint8_t kStation = 1;
constexpr uint16_t kSentinel = 0xDEAD;
constexpr int kBridgeStartMs = 3000;
constexpr int kLongCount = 300; // three blocks each way
constexpr int32_t kLongTimeoutMs = 3000;
constexpr int kCloseAfterMs = 200;

// mbsim --init index: coil i is i % 2, input i is i % 3 == 0, holding
// register i is i, input register i is i ^ 0xFFFF.
uint16_t IndexValue(char table, uint32_t i) {
    switch (table) {
    case '0':
        return static_cast<uint16_t>(i % 2);
    case '1':
        return i % 3 == 0;
    case '3':
        return static_cast<uint16_t>(i ^ 0xFFFF);
    default:
        return static_cast<uint16_t>(i);
    }
}

std::vector<uint16_t> Pattern(int n, uint16_t seed, bool bits) {
    std::vector<uint16_t> v(n);
    for (int k = 0; k < n; ++k) {
        v[k] = bits ? static_cast<uint16_t>((k * 5 + seed) % 7 < 3) : static_cast<uint16_t>(seed + k * 257);
    }
    return v;
}

// A TCP port on loopback that nothing listens on: bound, read back, closed.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), size);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// socat between a TCP listener on 127.0.0.1 and a pseudo-terminal, one child
// per connection (fork), its log in a file from which the port it listens on
// and the children it forked are read.
class SocatBridge {
public:
    ~SocatBridge() { Stop(); }

    bool Start(const std::string &ptyPath, int port, std::string *error) {
        dir_ = peers::MakeTempDir();
        log_ = dir_ + "/socat.log";
        const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        const std::string line = "FILE:" + ptyPath + ",raw,echo=0";
        // -t 0: a child ends as soon as its connection does, so it cannot
        // take the answer meant for the next connection's child off the line.
        std::vector<std::string> argv{"socat", "-d", "-d", "-t", "0", "-lf", log_, listen, line};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            std::vector<char *> cargv;
            for (std::string &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execvp("socat", cargv.data());
            _exit(127);
        }
        const std::string listening = "listening on AF=2 127.0.0.1:";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBridgeStartMs);
        std::string text;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            text = ReadFile(log_);
            const size_t at = text.find(listening);
            if (at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + listening.size());
                return port_ > 0;
            }
            usleep(2000);
        }
        *error = "socat did not listen: " + text;
        return false;
    }

    // Ends the children that carry connections: the server side of each
    // connection closes, the listener stays.
    void CloseConnections() {
        const std::string forked = "socat[" + std::to_string(pid_) + "] N forked off child process ";
        const std::string text = ReadFile(log_);
        for (size_t at = text.find(forked); at != std::string::npos; at = text.find(forked, at + 1)) {
            const pid_t child = std::atoi(text.c_str() + at + forked.size());
            if (child > 0)
                kill(child, SIGTERM);
        }
    }

    // Waits until every child has ended: a connection closed by the master
    // leaves nothing on the line behind it.
    void WaitForChildren() {
        const std::string forked = "socat[" + std::to_string(pid_) + "] N forked off child process ";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBridgeStartMs);
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = ReadFile(log_);
            // A child that ends by itself says "exiting with status", one that
            // was ended "exiting on signal".
            if (Count(text, forked) <= Count(text, "exiting with status") + Count(text, "exiting on signal")) {
                return;
            }
            usleep(1000);
        }
    }

    void Stop() {
        if (pid_ > 0) {
            CloseConnections();
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!dir_.empty())
            peers::RemoveTree(dir_);
        dir_.clear();
    }

    int Port() const { return port_; }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    static int Count(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string log_;
};

class DriverOverTcp : public ::testing::Test {
protected:
    bool OpenDriver(const std::string &url, const char *plcType, bool echo = false, int32_t timeoutMs = 300,
                    std::string *error = nullptr) {
        peers::DriverParams params;
        params.responseTimeoutMs = timeoutMs;
        params.trace = getenv("TRACE") ? stderr : nullptr;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = peers::SharedTestMap();
        params.plcType = plcType;
        params.echo = echo;
        std::string why;
        const bool ok = driver_.Open(url, params, &why);
        if (error != nullptr)
            *error = why;
        return ok;
    }

    void StartSim(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--tcp", "0", "--init", "index"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
        ASSERT_EQ(sim_.Path().rfind("tcp://", 0), 0u) << sim_.Path();
    }

    // A read of `count` holding registers from 100: 1 when every value is
    // mbsim's index, 0 when the driver failed.
    int32_t ReadHolding(int32_t count = 4) {
        std::vector<uint16_t> values(count, kSentinel);
        const int32_t ok = driver_.Read(MakeAddr(kStation, 'W', '4', 100), values.data(), count);
        for (int32_t k = 0; ok == 1 && k < count; ++k) {
            EXPECT_EQ(values[k], 100 + k) << "value " << k;
        }
        return ok;
    }

    peers::SimProcess sim_;
    peers::DriverLine driver_;
};

struct TableCase {
    const char *what;
    uint8_t kind;
    char table;
    uint32_t offset;
    int32_t count;
    const char *plcType;
};

const TableCase kReadCases[] = {
    {"fc1 coils", 'X', '0', 3, 40, "Len125"},
    {"fc2 discrete inputs", 'X', '1', 5, 40, "Len125"},
    {"fc3 holding registers", 'W', '4', 100, 20, "Len125"},
    {"fc4 input registers", 'W', '3', 65000, 20, "Len125"},
    {"300 holding registers in blocks of 125", 'W', '4', 1000, kLongCount, "Len125"},
    {"300 input registers in blocks of 123", 'W', '3', 2000, kLongCount, "Len123"},
};

TEST_F(DriverOverTcp, MbsimReadsEveryTableAndLongTransfers) {
    StartSim();
    for (const TableCase &c : kReadCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenDriver(sim_.Path(), c.plcType));
        std::vector<uint16_t> values(c.count + 1, kSentinel);
        ASSERT_EQ(driver_.Read(MakeAddr(kStation, c.kind, c.table, c.offset), values.data(), c.count), 1);
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[k], IndexValue(c.table, c.offset + k)) << "value " << k;
        }
        EXPECT_EQ(values[c.count], kSentinel);
        driver_.Close();
    }
}

TEST_F(DriverOverTcp, MbsimTakesWritesOfBothWritableTablesAndLongTransfers) {
    StartSim();
    const TableCase cases[] = {
        {"fc5/15 coils", 'X', '0', 500, 30, "Len123"},
        {"fc6 one register", 'W', '4', 600, 1, "Len123"},
        {"fc16 registers", 'W', '4', 700, 50, "Len123"},
        {"300 registers in blocks of 123", 'W', '4', 3000, kLongCount, "Len123"},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenDriver(sim_.Path(), c.plcType));
        const bool bits = c.kind == 'X';
        const std::vector<uint16_t> written = Pattern(c.count, 0x1357, bits);
        const int before = sim_.Requests();
        ASSERT_EQ(driver_.Write(MakeAddr(kStation, c.kind, c.table, c.offset), written), 1);
        EXPECT_EQ(sim_.Requests() - before, c.count == kLongCount ? 3 : 1);
        std::vector<uint16_t> back(c.count, kSentinel);
        ASSERT_EQ(driver_.Read(MakeAddr(kStation, c.kind, c.table, c.offset), back.data(), c.count), 1);
        EXPECT_EQ(back, written);
        driver_.Close();
    }
}

// A device server that drops the connection in the middle of an exchange:
// that call fails, the next one connects again and succeeds.
TEST_F(DriverOverTcp, AConnectionClosedMidRunFailsOneCallThenTheDriverGoesOn) {
    StartSim({"--fault", "hangup:at=2"});
    ASSERT_TRUE(OpenDriver(sim_.Path(), "Len125"));
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(ReadHolding(), 0);
    EXPECT_NE(driver_.Port().CallProblem.find("the server closed the connection"), std::string::npos)
        << driver_.Port().CallProblem;
    EXPECT_EQ(driver_.Port().Requests, 2u) << "no resend once the connection is gone";
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(driver_.Port().Reconnects, 1u);
}

// The line by an IPv6 address in brackets, and by a name that resolves to
// more than one address (localhost: ::1 may come first and be refused by a
// server on 127.0.0.1; the next address is tried).
TEST_F(DriverOverTcp, ReachesTheServerByIpv6AddressAndByName) {
    StartSim({"--bind", "::1"});
    ASSERT_EQ(sim_.Path().rfind("tcp://[::1]:", 0), 0u) << sim_.Path();
    ASSERT_TRUE(OpenDriver(sim_.Path(), "Len125"));
    EXPECT_EQ(ReadHolding(), 1);
    driver_.Close();
    sim_.Stop();
    StartSim();
    ASSERT_EQ(sim_.Path().rfind("tcp://127.0.0.1:", 0), 0u) << "loopback by default: " << sim_.Path();
    const std::string byName = "tcp://localhost:" + sim_.Path().substr(sim_.Path().rfind(':') + 1);
    ASSERT_TRUE(OpenDriver(byName, "Len125"));
    EXPECT_EQ(ReadHolding(), 1);
}

TEST_F(DriverOverTcp, ARefusedConnectionSaysSo) {
    std::string error;
    const std::string url = "tcp://127.0.0.1:" + std::to_string(FreePort());
    EXPECT_FALSE(OpenDriver(url, "Len125", false, 300, &error));
    EXPECT_NE(error.find("cannot connect to tcp 127.0.0.1:"), std::string::npos) << error;
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
}

TEST_F(DriverOverTcp, AnEchoingAdapterNeedsEchoRemoval) {
    StartSim({"--echo"});
    ASSERT_TRUE(OpenDriver(sim_.Path(), "Len125"));
    for (const TableCase &c : kReadCases) {
        std::vector<uint16_t> values(c.count, kSentinel);
        EXPECT_EQ(driver_.Read(MakeAddr(kStation, c.kind, c.table, c.offset), values.data(), c.count), 0) << c.what;
        EXPECT_EQ(values, std::vector<uint16_t>(c.count, kSentinel)) << c.what;
    }
    driver_.Close();
    for (const TableCase &c : kReadCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenDriver(sim_.Path(), c.plcType, true));
        std::vector<uint16_t> values(c.count, kSentinel);
        ASSERT_EQ(driver_.Read(MakeAddr(kStation, c.kind, c.table, c.offset), values.data(), c.count), 1);
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[k], IndexValue(c.table, c.offset + k)) << "value " << k;
        }
        driver_.Close();
    }
    ASSERT_TRUE(OpenDriver(sim_.Path(), "Len123", true));
    const std::vector<uint16_t> written = Pattern(kLongCount, 0x2468, false);
    ASSERT_EQ(driver_.Write(MakeAddr(kStation, 'W', '4', 4000), written), 1);
    std::vector<uint16_t> back(kLongCount, kSentinel);
    ASSERT_EQ(driver_.Read(MakeAddr(kStation, 'W', '4', 4000), back.data(), kLongCount), 1);
    EXPECT_EQ(back, written);
}

TEST_F(DriverOverTcp, ACorruptedEchoFailsItsExchange) {
    StartSim({"--echo", "--fault", "echo:at=2"});
    ASSERT_TRUE(OpenDriver(sim_.Path(), "Len125", true));
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(ReadHolding(), 0);
    EXPECT_NE(driver_.Port().CallProblem.find("echo differs from the request at byte 2"), std::string::npos)
        << driver_.Port().CallProblem;
    EXPECT_EQ(driver_.Port().EchoFailures, 1u);
    EXPECT_EQ(ReadHolding(), 1);
}

// libmodbus's RTU server on a pseudo-terminal, reached through socat.
class LibmodbusOverTcp : public DriverOverTcp {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        server_.WithMapping([](modbus_mapping_t &m) {
            for (int i = 0; i < 65536; ++i) {
                m.tab_bits[i] = IndexValue('0', i);
                m.tab_input_bits[i] = IndexValue('1', i);
                m.tab_registers[i] = IndexValue('4', i);
                m.tab_input_registers[i] = IndexValue('3', i);
            }
        });
        ASSERT_TRUE(bridge_.Start(server_.Path(), 0, &error)) << error;
    }
    void TearDown() override {
        driver_.Close();
        bridge_.Stop();
        server_.Stop();
    }

    peers::ModbusServer server_{kStation};
    SocatBridge bridge_;
};

TEST_F(LibmodbusOverTcp, ReadsEveryTableAndLongTransfers) {
    for (const TableCase &c : kReadCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenDriver(bridge_.Url(), c.plcType));
        const long before = server_.Requests();
        std::vector<uint16_t> values(c.count, kSentinel);
        ASSERT_EQ(driver_.Read(MakeAddr(kStation, c.kind, c.table, c.offset), values.data(), c.count), 1);
        EXPECT_EQ(server_.Requests() - before, c.count == kLongCount ? 3 : 1);
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[k], IndexValue(c.table, c.offset + k)) << "value " << k;
        }
        driver_.Close();
        bridge_.WaitForChildren();
    }
}

TEST_F(LibmodbusOverTcp, WritesBothWritableTablesAndLongTransfers) {
    ASSERT_TRUE(OpenDriver(bridge_.Url(), "Len123"));
    const std::vector<uint16_t> coils = Pattern(1968, 3, true);
    const std::vector<uint16_t> registers = Pattern(kLongCount, 0x4321, false);
    ASSERT_EQ(driver_.Write(MakeAddr(kStation, 'X', '0', 100), coils), 1);
    ASSERT_EQ(driver_.Write(MakeAddr(kStation, 'W', '4', 5000), registers), 1);
    ASSERT_EQ(driver_.Write(MakeAddr(kStation, 'W', '4', 200), {0xBEEF}), 1);
    server_.WithMapping([&](modbus_mapping_t &m) {
        for (size_t k = 0; k < coils.size(); ++k) {
            ASSERT_EQ(m.tab_bits[100 + k], coils[k]) << "coil " << k;
        }
        for (size_t k = 0; k < registers.size(); ++k) {
            ASSERT_EQ(m.tab_registers[5000 + k], registers[k]) << "register " << k;
        }
        EXPECT_EQ(m.tab_registers[200], 0xBEEF);
        EXPECT_EQ(m.tab_registers[5000 + kLongCount], IndexValue('4', 5000 + kLongCount));
    });
}

// The bridge ends the connection while no call is in progress: the next call
// notices before its request and connects again.
TEST_F(LibmodbusOverTcp, AConnectionClosedBetweenCallsIsMadeAgain) {
    ASSERT_TRUE(OpenDriver(bridge_.Url(), "Len125"));
    EXPECT_EQ(ReadHolding(), 1);
    bridge_.CloseConnections();
    bridge_.WaitForChildren();
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(driver_.Port().Reconnects, 1u);
}

// The bridge ends the connection while the driver waits for an answer (from
// a station nobody serves, with a long time-out): that call fails at once
// with the reason, without waiting out its resends, and the next succeeds.
TEST_F(LibmodbusOverTcp, AConnectionClosedDuringAnExchangeFailsThatCallOnly) {
    ASSERT_TRUE(OpenDriver(bridge_.Url(), "Len125", false, kLongTimeoutMs));
    EXPECT_EQ(ReadHolding(), 1);
    const uint64_t requests = driver_.Port().Requests;
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCloseAfterMs)); // into the first wait
        bridge_.CloseConnections();
    });
    uint16_t value = kSentinel;
    EXPECT_EQ(driver_.Read(MakeAddr(2, 'W', '4', 100), &value, 1), 0);
    closer.join();
    EXPECT_NE(driver_.Port().CallProblem.find("the server closed the connection"), std::string::npos)
        << driver_.Port().CallProblem;
    EXPECT_EQ(driver_.Port().Requests - requests, 1u) << "no resend on a closed connection";
    EXPECT_EQ(value, kSentinel);
    bridge_.WaitForChildren();
    EXPECT_EQ(ReadHolding(), 1);
    EXPECT_EQ(driver_.Port().Reconnects, 1u);
}

// The device server goes away and comes back on the same port: the calls in
// between fail with the reason, the first one after it succeeds.
TEST_F(LibmodbusOverTcp, ABridgeThatGoesAwayFailsCallsUntilItIsBack) {
    ASSERT_TRUE(OpenDriver(bridge_.Url(), "Len125"));
    EXPECT_EQ(ReadHolding(), 1);
    const int port = bridge_.Port();
    bridge_.Stop();
    EXPECT_EQ(ReadHolding(), 0);
    EXPECT_EQ(ReadHolding(), 0);
    EXPECT_NE(driver_.Port().CallProblem.find("cannot connect again to tcp 127.0.0.1:"), std::string::npos)
        << driver_.Port().CallProblem;
    EXPECT_NE(driver_.Port().CallProblem.find("refused"), std::string::npos) << driver_.Port().CallProblem;
    std::string error;
    ASSERT_TRUE(bridge_.Start(server_.Path(), port, &error)) << error;
    EXPECT_EQ(ReadHolding(), 1);
}

} // namespace
