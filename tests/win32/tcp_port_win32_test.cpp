// The TCP line on Windows, with the real Winsock: the host's TCP port
// against a listener on 127.0.0.1 that the test plays as a device server,
// and the driver's purge, which takes Winsock from the process rather than
// importing it, on the port's SOCKET.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "port/tcp_port.h"

namespace {

constexpr int32_t kQuickMs = 50;
constexpr int kPatientMs = 2000;

const std::vector<uint8_t> kRequest = {0x01, 0x03, 0x00, 0x64, 0x00, 0x01, 0xC5, 0xD5};
const std::vector<uint8_t> kAnswer = {0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33};

class WinsockLine : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof addr;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr), size), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &size), 0);
        tcpPort_ = ntohs(addr.sin_port);
        url_ = "tcp://127.0.0.1:" + std::to_string(tcpPort_);
    }
    void TearDown() override {
        host::LineClose(&port_);
        CloseServer();
        if (listener_ != INVALID_SOCKET) {
            closesocket(listener_);
        }
        WSACleanup();
    }

    void Open() {
        host::SerialConfig config;
        config.ResponseTimeoutMs = kQuickMs;
        config.CharTimeoutMs = kQuickMs;
        std::string error;
        ASSERT_TRUE(host::TcpOpen(&port_, url_, config, &error)) << error;
        Accept();
    }
    void Accept() {
        server_ = accept(listener_, nullptr, nullptr);
        ASSERT_NE(server_, INVALID_SOCKET);
        const DWORD patience = kPatientMs; // a missing byte fails the test instead of hanging it
        setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&patience), sizeof patience);
    }
    void CloseServer() {
        if (server_ != INVALID_SOCKET) {
            closesocket(server_);
        }
        server_ = INVALID_SOCKET;
    }

    u_long Pending() const {
        u_long n = 0;
        ioctlsocket(static_cast<SOCKET>(port_.Port.Handle), FIONREAD, &n);
        return n;
    }
    void Send(const std::vector<uint8_t> &bytes) {
        const u_long before = Pending();
        ASSERT_EQ(send(server_, reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()), 0),
                  static_cast<int>(bytes.size()));
        for (int i = 0; i < kPatientMs && Pending() < before + bytes.size(); ++i) {
            Sleep(1);
        }
    }
    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        for (int r = 1; r > 0 && got < n;) {
            r = recv(server_, reinterpret_cast<char *>(bytes.data() + got), static_cast<int>(n - got), 0);
            got += r > 0 ? static_cast<size_t>(r) : 0;
        }
        bytes.resize(got);
        return bytes;
    }

    void ExpectExchange() {
        ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, kRequest.data(), 8), 8);
        EXPECT_EQ(Receive(8), kRequest);
        Send(kAnswer);
        uint8_t buf[8] = {};
        ASSERT_EQ(port_.Port.ReadBytes(&port_.Port, &link_, buf, 1), 1);
        ASSERT_EQ(port_.Port.ReadBytes(&port_.Port, nullptr, buf + 1, 6), 6);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), kAnswer);
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET server_ = INVALID_SOCKET;
    int tcpPort_ = 0;
    std::string url_;
    host::SerialPort port_;
    LinkSettings link_{};
};

TEST_F(WinsockLine, ReadsAnAnswerAndTheDriversPurgeDropsWhatWasNotRead) {
    Open();
    uint8_t byte = 0;
    EXPECT_EQ(port_.Port.ReadBytes(&port_.Port, &link_, &byte, 1), 0) << "silence";
    ExpectExchange();
    Send({0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(Pending(), 4u);
    MB_PurgeComm(port_.Port.Handle, kPurgeRxClear);
    MB_PurgeComm(port_.Port.Handle, kPurgeTxClear);
    EXPECT_EQ(Pending(), 0u);
    ExpectExchange();
}

TEST_F(WinsockLine, AClosedConnectionFailsTheCallAndTheNextConnectsAgain) {
    Open();
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, kRequest.data(), 8), 8);
    EXPECT_EQ(Receive(8), kRequest);
    CloseServer();
    uint8_t byte = 0;
    EXPECT_LT(port_.Port.ReadBytes(&port_.Port, &link_, &byte, 1), 0);
    EXPECT_NE(port_.CallProblem.find("the server closed the connection"), std::string::npos) << port_.CallProblem;
    EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, kRequest.data(), 8), 0);
    port_.Port.Prepare(&port_.Port, 0);
    Accept();
    EXPECT_EQ(port_.Reconnects, 1u);
    ExpectExchange();
}

TEST_F(WinsockLine, ARefusedConnectionSaysWhy) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    std::string error;
    host::SerialConfig config;
    config.ConnectTimeoutMs = kPatientMs;
    EXPECT_FALSE(host::TcpOpen(&port_, url_, config, &error));
    EXPECT_NE(error.find("cannot connect to tcp 127.0.0.1:" + std::to_string(tcpPort_) + ": "), std::string::npos)
        << error;
}

} // namespace
