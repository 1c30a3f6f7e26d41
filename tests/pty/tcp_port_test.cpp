// The host's TCP CommPort against a listener on loopback that the test
// plays as a serial device server: the read contract it shares with the
// serial port, the driver's purge on the socket, a server that closes or
// refuses, the connect time-out, and the echo check.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_port.h"
#include "port/tcp_port.h"
#include "platform/platform.h"

namespace {

using host::SerialConfig;
using host::SerialPort;

// Short time-outs: a silent line ends a read quickly; nothing asserts on
// durations.
constexpr int32_t kQuickMs = 30;
constexpr int32_t kPatientMs = 2000;

const std::vector<uint8_t> kRequest = fake::Hex("01 03 00 64 00 01 C5 D5");
const std::vector<uint8_t> kAnswer = fake::Hex("01 03 02 12 34 B5 33");

SerialConfig Quick() {
    SerialConfig c;
    c.ResponseTimeoutMs = kQuickMs;
    c.CharTimeoutMs = kQuickMs;
    c.ConnectTimeoutMs = kPatientMs;
    return c;
}

// A listener on 127.0.0.1 at a port the system picks.
int Listen(int backlog, int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

class TcpPair : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = Listen(4, &tcpPort_);
        ASSERT_GE(listener_, 0);
        url_ = "tcp://127.0.0.1:" + std::to_string(tcpPort_);
    }
    void TearDown() override {
        host::LineClose(&port_);
        CloseServer();
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    void Open(const SerialConfig &config) {
        std::string error;
        ASSERT_TRUE(host::TcpOpen(&port_, url_, config, &error)) << error;
        Accept();
    }
    void Accept() {
        server_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(server_, 0);
    }
    void CloseServer() {
        if (server_ >= 0) {
            close(server_);
        }
        server_ = -1;
    }

    // Bytes waiting for the port on its socket.
    int Pending() const {
        int n = 0;
        ioctl(static_cast<int>(port_.Port.Handle), FIONREAD, &n);
        return n;
    }

    template <typename Cond> static void WaitFor(Cond cond) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
        while (!cond() && std::chrono::steady_clock::now() < until) {
            sched_yield();
        }
    }

    // Sends from the server and waits until the port's socket holds it all.
    void Send(const std::vector<uint8_t> &bytes) {
        const int before = Pending();
        ASSERT_EQ(write(server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        WaitFor([&] { return Pending() >= before + static_cast<int>(bytes.size()); });
    }

    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        WaitFor([&] {
            const ssize_t r = recv(server_, bytes.data() + got, n - got, MSG_DONTWAIT);
            got += r > 0 ? static_cast<size_t>(r) : 0;
            return got == n;
        });
        bytes.resize(got);
        return bytes;
    }

    int32_t Read(const LinkSettings *settings, uint8_t *buf, int32_t n) {
        return port_.Port.ReadBytes(&port_.Port, settings, buf, n);
    }
    int32_t Write(const std::vector<uint8_t> &bytes) {
        return port_.Port.WriteBytes(&port_.Port, &link_, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    void Prepare() { port_.Port.Prepare(&port_.Port, 0); }

    // The adapter's echo: `bytes` go back once the request has come in. The
    // port reads nothing that was there before its request (that would be a
    // late answer), so the echo must follow the request.
    std::thread EchoAfterTheRequest(std::vector<uint8_t> bytes) {
        return std::thread([this, bytes] {
            if (Receive(kRequest.size()) == kRequest && !bytes.empty()) {
                EXPECT_EQ(write(server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            }
        });
    }

    // One exchange as the driver makes it: the request, the hunt's byte, the rest.
    void ExpectExchange() {
        ASSERT_EQ(Write(kRequest), 8);
        EXPECT_EQ(Receive(8), kRequest);
        Send(kAnswer);
        uint8_t buf[8] = {};
        ASSERT_EQ(Read(&link_, buf, 1), 1);
        ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
        EXPECT_EQ(fake::ToHex(std::vector<uint8_t>(buf, buf + 7)), fake::ToHex(kAnswer));
    }

    int listener_ = -1;
    int tcpPort_ = 0;
    int server_ = -1;
    std::string url_;
    SerialPort port_;
    LinkSettings link_{};
};

TEST(TcpLine, SplitsHostAndPortAndSaysWhatIsWrong) {
    struct Case {
        const char *line;
        const char *host; // nullptr: refused
        const char *port;
        const char *error;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:5020", "127.0.0.1", "5020", nullptr},
        {"tcp://[::1]:5020", "::1", "5020", nullptr},
        {"tcp://plc-gateway.local:4001", "plc-gateway.local", "4001", nullptr},
        {"tcp://localhost:65535", "localhost", "65535", nullptr},
        {"tcp://", nullptr, nullptr, "needs a host and a port"},
        {"tcp://gateway", nullptr, nullptr, "needs a host and a port"},
        {"tcp://:5020", nullptr, nullptr, "needs a host and a port"},
        {"tcp://[::1]5020", nullptr, nullptr, "needs a host and a port"},
        {"tcp://[::1:5020", nullptr, nullptr, "no closing ]"},
        {"tcp://::1:5020", nullptr, nullptr, "an IPv6 address goes in brackets: tcp://[::1]:PORT"},
        {"tcp://gateway:", nullptr, nullptr, "must be 1 to 65535, not ''"},
        {"tcp://gateway:0", nullptr, nullptr, "must be 1 to 65535, not '0'"},
        {"tcp://gateway:65536", nullptr, nullptr, "not '65536'"},
        {"tcp://gateway:50x", nullptr, nullptr, "not '50x'"},
        {"tcp://gateway:5020/", nullptr, nullptr, "not '5020/'"},
    };
    for (const Case &c : cases) {
        std::string hostName;
        std::string port;
        std::string error;
        EXPECT_TRUE(host::IsTcpLine(c.line)) << c.line;
        const bool ok = host::ParseTcpLine(c.line, &hostName, &port, &error);
        ASSERT_EQ(ok, c.host != nullptr) << c.line << ": " << error;
        if (ok) {
            EXPECT_EQ(hostName, c.host) << c.line;
            EXPECT_EQ(port, c.port) << c.line;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
        }
    }
    EXPECT_FALSE(host::IsTcpLine("/dev/ttyUSB0"));
    EXPECT_FALSE(host::IsTcpLine("COM3"));
}

TEST_F(TcpPair, ReadsAsTheSerialPortDoes) {
    Open(Quick());
    uint8_t buf[16] = {};
    EXPECT_EQ(Read(&link_, buf, 1), 0) << "silence";
    Send({0x01, 0x03, 0x02});
    EXPECT_EQ(Read(nullptr, buf, 7), 3) << "a short count once the input stops";
    Send({0x0A, 0x0B, 0x0C, 0x0D});
    EXPECT_EQ(Read(nullptr, buf, 2), 2) << "never more than asked";
    EXPECT_EQ(Read(nullptr, buf, 2), 2);
    EXPECT_EQ(buf[1], 0x0D);
    ExpectExchange();
}

// The driver purges the port's Handle after a failed exchange; on a socket
// that must drop what arrived, as tcflush does on a terminal.
TEST_F(TcpPair, DriverPurgeDropsWhatArrivedAndWasNotRead) {
    Open(Quick());
    Send({0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(Pending(), 4);
    MB_PurgeComm(port_.Port.Handle, kPurgeRxClear);
    MB_PurgeComm(port_.Port.Handle, kPurgeTxClear);
    EXPECT_EQ(Pending(), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(Read(nullptr, buf, 4), 0);
    ExpectExchange(); // the connection survives the purge
}

TEST_F(TcpPair, PrepareDropsALateAnswer) {
    Open(Quick());
    Send({0x01, 0x03, 0x02, 0x00, 0x01});
    Prepare();
    EXPECT_EQ(Pending(), 0);
    EXPECT_TRUE(port_.CallProblem.empty()) << port_.CallProblem;
}

TEST_F(TcpPair, AServerThatClosesFailsTheCallAndTheNextCallConnectsAgain) {
    Open(Quick());
    Prepare();
    ASSERT_EQ(Write(kRequest), 8);
    EXPECT_EQ(Receive(8), kRequest);
    CloseServer();
    uint8_t byte = 0;
    EXPECT_LT(Read(&link_, &byte, 1), 0);
    EXPECT_NE(
        port_.CallProblem.find("tcp 127.0.0.1:" + std::to_string(tcpPort_) + ": the server closed the connection"),
        std::string::npos)
        << port_.CallProblem;
    // The driver's resend within the same call fails at once.
    EXPECT_EQ(Write(kRequest), 0);
    EXPECT_LT(Read(nullptr, &byte, 1), 0);

    Prepare();
    Accept();
    EXPECT_EQ(port_.Reconnects, 1u);
    EXPECT_TRUE(port_.CallProblem.empty()) << port_.CallProblem;
    ExpectExchange();
}

TEST_F(TcpPair, AConnectionClosedBetweenCallsIsMadeAgainBeforeTheRequest) {
    Open(Quick());
    CloseServer();
    Prepare();
    Accept();
    EXPECT_EQ(port_.Reconnects, 1u);
    EXPECT_TRUE(port_.CallProblem.empty()) << port_.CallProblem;
    ExpectExchange();
}

TEST_F(TcpPair, ARefusedConnectionSaysWhyOnOpenAndOnReconnect) {
    Open(Quick());
    close(listener_);
    listener_ = -1;
    SerialPort other;
    std::string error;
    EXPECT_FALSE(host::TcpOpen(&other, url_, Quick(), &error));
    EXPECT_NE(error.find("cannot connect to tcp 127.0.0.1:" + std::to_string(tcpPort_) + ": Connection refused"),
              std::string::npos)
        << error;

    CloseServer();
    Prepare();
    EXPECT_NE(port_.CallProblem.find("cannot connect again to tcp 127.0.0.1:"), std::string::npos) << port_.CallProblem;
    EXPECT_NE(port_.CallProblem.find("refused"), std::string::npos) << port_.CallProblem;
    EXPECT_EQ(Write(kRequest), 0);
}

// A listener whose queue is full lets a connect hang: the connect time-out
// ends it.
TEST(TcpConnect, GivesUpAfterTheConnectTimeout) {
    int port = 0;
    const int listener = Listen(0, &port);
    ASSERT_GE(listener, 0);
    SerialConfig config = Quick();
    config.ConnectTimeoutMs = 100;
    std::vector<std::unique_ptr<SerialPort>> held;
    std::string error;
    // The kernel's queue takes one or two; a few more attempts fill it.
    for (int i = 0; i < 8 && error.empty(); ++i) {
        auto next = std::make_unique<SerialPort>();
        if (host::TcpOpen(next.get(), "tcp://127.0.0.1:" + std::to_string(port), config, &error)) {
            held.push_back(std::move(next));
        }
    }
    EXPECT_NE(error.find("no answer within 100 ms (--connect-timeout)"), std::string::npos) << error;
    for (auto &p : held) {
        host::LineClose(p.get());
    }
    close(listener);
}

// A broadcast over a device server: the far line stays quiet for the
// turnaround delay before the next request, and closing the connection
// waits for what is left of it, as closing a serial port does.
TEST_F(TcpPair, ABroadcastsTurnaroundOutlastsTheConnection) {
    constexpr int32_t kTurnaroundMs = 40;
    SerialConfig config = Quick();
    config.TurnaroundMs = kTurnaroundMs;
    Open(config);
    const std::vector<uint8_t> broadcast = fake::Hex("00 06 00 64 00 01 08 04");
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(Write(broadcast), 8);
    ASSERT_EQ(Write(broadcast), 8);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kTurnaroundMs));
    sent = std::chrono::steady_clock::now();
    host::LineClose(&port_);
    // the second write's delay, less the far line's time for its 8 bytes
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kTurnaroundMs - 10));
    EXPECT_EQ(Receive(16).size(), 16u);
}

struct EchoCase {
    const char *what;
    const char *echo; // what the adapter sends back
    int32_t written;  // what the write returns
    const char *problem;
};

TEST_F(TcpPair, EchoIsReadBackAndCheckedBeforeTheAnswer) {
    const EchoCase cases[] = {
        {"an exact echo", "01 03 00 64 00 01 C5 D5", 8, ""},
        {"a collision", "01 FC 00 64 00 01 C5 D5", 0,
         "echo differs from the request at byte 2: sent 03, heard FC (a collision on the bus"},
        {"no echo", "", 0, "no echo of the request within 30 ms"},
        {"half an echo", "01 03 00 64", 0, "echo cut short: 4 of 8 bytes"},
    };
    SerialConfig config = Quick();
    config.Echo = true;
    Open(config);
    for (const EchoCase &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        const uint64_t failures = port_.EchoFailures;
        std::thread adapter = EchoAfterTheRequest(fake::Hex(c.echo));
        EXPECT_EQ(Write(kRequest), c.written);
        adapter.join();
        EXPECT_NE(port_.CallProblem.find(c.problem), std::string::npos) << port_.CallProblem;
        EXPECT_EQ(port_.EchoFailures - failures, c.written == 8 ? 0u : 1u);
        EXPECT_EQ(port_.ReceivedCount, 0) << "echoed bytes are not received bytes";
    }
    // After a good echo the hunt finds the answer, not the request.
    Prepare();
    std::thread adapter = EchoAfterTheRequest(kRequest);
    ASSERT_EQ(Write(kRequest), 8);
    adapter.join();
    Send(kAnswer);
    uint8_t buf[8] = {};
    ASSERT_EQ(Read(&link_, buf, 1), 1);
    ASSERT_EQ(Read(nullptr, buf + 1, 6), 6);
    EXPECT_EQ(fake::ToHex(std::vector<uint8_t>(buf, buf + 7)), fake::ToHex(kAnswer));
}

TEST_F(TcpPair, TraceNamesTheLineAndMarksTheEcho) {
    char *text = nullptr;
    size_t size = 0;
    FILE *trace = open_memstream(&text, &size);
    SerialConfig config = Quick();
    config.Trace = trace;
    config.Echo = true;
    Open(config);
    std::thread adapter = EchoAfterTheRequest(kRequest);
    ASSERT_EQ(Write(kRequest), 8);
    adapter.join();
    CloseServer();
    uint8_t byte = 0;
    EXPECT_LT(Read(&link_, &byte, 1), 0);
    host::LineClose(&port_);
    std::fclose(trace);
    const std::string lines(text, size);
    std::free(text);
    const std::string name = "tcp 127.0.0.1:" + std::to_string(tcpPort_);
    EXPECT_NE(
        lines.find("-- " + name + ", the far line at 9600 bit/s, echo removed, gap allowance 30 ms (--char-timeout)\n"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("TX   8: 01 03 00 64 00 01 C5 D5\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("EC   8: 01 03 00 64 00 01 C5 D5  (echo of the request)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("-- " + name + ": the server closed the connection\n"), std::string::npos) << lines;
}

} // namespace
