// The host's UDP CommPort against a socket on loopback that the test plays
// as a device server: an answer datagram read as the driver reads it (the
// station byte, then the rest), a late answer from an earlier call dropped
// by the next call's Prepare, and datagrams from another address ignored.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_port.h"
#include "port/line.h"

namespace {

using host::SerialConfig;
using host::SerialPort;

constexpr int32_t kQuickMs = 30;

const std::vector<uint8_t> kRequest = fake::Hex("01 03 00 64 00 01 C5 D5");
const std::vector<uint8_t> kAnswer = fake::Hex("01 03 02 12 34 B5 33");
const std::vector<uint8_t> kLateAnswer = fake::Hex("01 03 02 56 78 A6 D6");

// A datagram socket bound to 127.0.0.1 at a port the system picks.
int Bound(int *port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

class UdpPair : public ::testing::Test {
protected:
    void SetUp() override {
        int port = 0;
        server_ = Bound(&port);
        ASSERT_GE(server_, 0);
        SerialConfig config;
        config.ResponseTimeoutMs = kQuickMs;
        config.CharTimeoutMs = kQuickMs;
        std::string error;
        ASSERT_TRUE(host::LineOpen(&port_, "udp://127.0.0.1:" + std::to_string(port), config, &error)) << error;
    }
    void TearDown() override {
        host::LineClose(&port_);
        close(server_);
    }

    // The request as the server got it; the server then answers its sender.
    std::vector<uint8_t> Receive() {
        std::vector<uint8_t> bytes(512);
        socklen_t size = sizeof peer_;
        const ssize_t r = recvfrom(server_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&peer_), &size);
        bytes.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return bytes;
    }
    void Answer(int from, const std::vector<uint8_t> &bytes) {
        ASSERT_EQ(sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_),
                  static_cast<ssize_t>(bytes.size()));
    }

    // One exchange as the driver makes it: the request, the hunt's byte, the rest.
    std::string Exchange(const std::vector<uint8_t> &answer) {
        port_.Port.Prepare(&port_.Port, 0);
        EXPECT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, kRequest.data(), 8), 8);
        EXPECT_EQ(Receive(), kRequest);
        Answer(server_, answer);
        uint8_t buf[8] = {};
        if (port_.Port.ReadBytes(&port_.Port, &link_, buf, 1) != 1) {
            return "";
        }
        const int32_t rest = port_.Port.ReadBytes(&port_.Port, nullptr, buf + 1, 6);
        return fake::ToHex(std::vector<uint8_t>(buf, buf + 1 + (rest > 0 ? rest : 0)));
    }

    int server_ = -1;
    sockaddr_in peer_{};
    SerialPort port_;
    LinkSettings link_{};
};

TEST_F(UdpPair, TakesADatagramInTheDriversPieces) {
    EXPECT_EQ(Exchange(kAnswer), fake::ToHex(kAnswer));
    EXPECT_EQ(port_.BytesReceived, kAnswer.size());
}

TEST_F(UdpPair, ALateAnswerIsDroppedBeforeTheNextCall) {
    EXPECT_EQ(Exchange(kAnswer), fake::ToHex(kAnswer));
    Answer(server_, kLateAnswer); // a second answer, after the call ended
    usleep(5000);
    EXPECT_EQ(Exchange(kAnswer), fake::ToHex(kAnswer));
}

TEST_F(UdpPair, TakesNothingFromAnotherAddress) {
    int otherPort = 0;
    const int other = Bound(&otherPort);
    ASSERT_GE(other, 0);
    port_.Port.Prepare(&port_.Port, 0);
    ASSERT_EQ(port_.Port.WriteBytes(&port_.Port, &link_, kRequest.data(), 8), 8);
    EXPECT_EQ(Receive(), kRequest);
    Answer(other, kAnswer);
    uint8_t buf[8] = {};
    EXPECT_EQ(port_.Port.ReadBytes(&port_.Port, &link_, buf, 1), 0);
    close(other);
}

} // namespace
