// mbhost on an RTU-over-UDP line (--port udp://HOST:PORT) against
// tests/tools/udp_slave.py, a slave that answers each request datagram with
// one (or, with --split, two): reads and writes come back whole, a lost
// datagram is asked again, and a line with nothing behind it or badly
// written fails with a clear message instead of waiting.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

using clirun::RunResult;

// Each test runs mbhost as a process of its own and judges it by exit status, output and, for a
// lost datagram, the requests the slave counted. StartSlave returns the line's address, and Host
// puts it ahead of the command's words. The fixture holds one slave object and one scratch
// directory per test, so a test that needs a second slave has to stop the first. TearDown stops
// the slave before its directory goes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

class UdpLine : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        slave_.Stop();
        peers::RemoveTree(dir_);
    }

    std::string StartSlave(const std::vector<std::string> &args) {
        std::string error;
        // EXPECT, because gtest's ASSERT macros need a function that returns void; after a failed
        // start the test goes on and fails at its first run of mbhost.
        EXPECT_TRUE(slave_.Start(UDP_SLAVE_PATH, args, &error)) << error;
        // For this slave Path() stands where the port belongs, so it must be the bare port number.
        return "udp://127.0.0.1:" + slave_.Path();
    }

    RunResult Host(const std::string &line, const std::string &args) {
        std::vector<std::string> argv{"--port", line, "--baud", "19200"};
        // Options such as --retries come first in args and so land ahead of the command word.
        for (const std::string &w : clirun::Words(args))
            argv.push_back(w);
        return clirun::Run(MBHOST_PATH, argv, dir_);
    }

    std::string dir_;
    peers::SimProcess slave_;
};

TEST_F(UdpLine, ReadsAndWritesComeBackWhole) {
    for (const bool split : {false, true}) {
        // Ends the first round's slave before the same object starts the --split one; in the first
        // round nothing runs yet.
        slave_.Stop();
        const std::string line = StartSlave(split ? std::vector<std::string>{"--split"} : std::vector<std::string>{});
        const RunResult read = Host(line, "read hr:0 100");
        EXPECT_EQ(read.status, kExitOk) << read.err;
        // Register 99 is the last of the 100 asked for, so its value shows that all 200 data bytes
        // arrived.
        EXPECT_NE(read.out.find("hr:99            99 (0x0063)"), std::string::npos) << read.out;
        const RunResult write = Host(line, "write hr:7 1234");
        EXPECT_EQ(write.status, kExitOk) << write.err;
        const RunResult back = Host(line, "read hr:7");
        EXPECT_NE(back.out.find("1234"), std::string::npos) << back.out << back.err;
        const RunResult exception = Host(line, "--retries 1 read hr:9999 2");
        EXPECT_EQ(exception.status, kExitFailed);
        EXPECT_NE(exception.err.find("exception 02 (illegal data address)"), std::string::npos) << exception.err;
    }
}

TEST_F(UdpLine, ALostDatagramIsAskedAgain) {
    const std::string line = StartSlave({"--drop", "2"});
    EXPECT_EQ(Host(line, "read hr:0 5").status, kExitOk);      // request 1, answered
    const RunResult r = Host(line, "--retries 2 read hr:0 5"); // request 2 lost, 3 answered
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("hr:4"), std::string::npos) << r.out;
    EXPECT_EQ(slave_.Requests(), 3);
}

TEST_F(UdpLine, NothingBehindTheLineFailsAtOnce) {
    // A port of 127.0.0.1 with nothing bound to it any more.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed sin_port lets the kernel choose a free port at bind; getsockname reads the number
    // back before close gives it up.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), size), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&addr), &size), 0);
    close(s);
    const std::string line = "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const auto start = std::chrono::steady_clock::now();
    // With a time-out of 2000 ms, waiting out even one try would break the limit checked below.
    const RunResult r = Host(line, "--timeout 2000 --retries 2 read hr:0 2");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_NE(r.err.find("nothing answers at that address (port unreachable)"), std::string::npos) << r.err;
    EXPECT_LT(took, std::chrono::milliseconds(2000)); // not a response time-out per try
}

TEST_F(UdpLine, ABadLineIsRefusedWithItsReason) {
    struct Case {
        const char *args;
        const char *says;
    };
    const Case cases[] = {
        {"--port udp://127.0.0.1 read hr:0", "udp://127.0.0.1 needs a host and a port (e.g. udp://192.168.1.50:4001"},
        {"--port udp://127.0.0.1:0 read hr:0", "the port of udp://127.0.0.1:0 must be 1 to 65535"},
        {"--port udp://127.0.0.1:5020 --rs485 read hr:0", "--rs485 and --rts drive the lines of a serial device"},
    };
    for (const Case &c : cases) {
        // Bypasses Host, which would add a --port of its own to the one each case carries.
        const RunResult r = clirun::Run(MBHOST_PATH, clirun::Words(c.args), dir_);
        EXPECT_NE(r.status, kExitOk) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

} // namespace
