// mbhost with its defaults on lines shaped like real hardware: libmodbus's
// RTU server behind tests/tools/line_relay.py, which delivers the answers as
// a USB-serial adapter's latency timer, a slave that pauses between bytes,
// a device server's TCP segments (Nagle's algorithm on or off), noise and
// an echoing adapter do. Every read must come back whole with the right
// values, and a gap longer than the allowance must be named as the cause.
// A few reads per shape; scripts/line-shapes.sh measures the full table.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

using clirun::RunResult;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

class LineShapes : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = peers::MakeTempDir();
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        server_.WithMapping([](modbus_mapping_t &m) {
            for (int i = 0; i < m.nb_registers; ++i)
                m.tab_registers[i] = peers::IndexHolding(i);
        });
    }
    void TearDown() override {
        relay_.Stop();
        server_.Stop();
        peers::RemoveTree(dir_);
    }

    // The relay with `shape` between the server and a new line: the line
    // mbhost opens (a pty's path, or tcp://127.0.0.1:PORT with --tcp).
    std::string StartRelay(int baud, const std::string &shape) {
        relay_.Stop();
        std::vector<std::string> args{"--slave", server_.Path(), "--baud", std::to_string(baud)};
        for (const std::string &w : clirun::Words(shape))
            args.push_back(w);
        std::string error;
        EXPECT_TRUE(relay_.Start(LINE_RELAY_PATH, args, &error)) << error;
        const bool tcp = shape.find("--tcp") != std::string::npos;
        return tcp ? "tcp://127.0.0.1:" + relay_.Path() : relay_.Path();
    }

    RunResult Host(const std::string &line, int baud, const std::string &args) {
        std::vector<std::string> argv{"--port", line, "--baud", std::to_string(baud)};
        for (const std::string &w : clirun::Words(args))
            argv.push_back(w);
        return clirun::Run(MBHOST_PATH, argv, dir_);
    }

    std::string dir_;
    peers::ModbusServer server_{1};
    peers::SimProcess relay_;
};

// The last register of the read, with its value: the answer came whole.
bool HasLastValue(const std::string &out, int registers) {
    const std::string n = std::to_string(registers - 1);
    return std::regex_search(out, std::regex("hr:" + n + " +" + n + " "));
}

TEST_F(LineShapes, MbhostDefaultsReadEveryShapeWhole) {
    struct Case {
        const char *shape;
        int baud;
        int registers;
        const char *hostArgs;
    };
    const Case cases[] = {
        {"--usb-latency 16", 9600, 100, ""},
        {"--usb-latency 16", 115200, 100, ""},
        {"--usb-latency 8", 19200, 100, ""},
        {"--gap-chars 10", 9600, 10, ""},
        {"--gap-ms 6", 115200, 10, ""},
        {"--tcp --segments 2 --segment-gap 50", 9600, 100, ""},
        {"--tcp --nagle --segments 3 --segment-gap 10", 19200, 100, ""},
        {"--stray-before 1 --stray-after 1", 9600, 10, ""},
        {"--flip --every 2", 9600, 10, ""},              // the resend gets a good answer
        {"--echo --usb-latency 16", 9600, 10, "--echo"}, // an echoing adapter, removed
    };
    for (const Case &c : cases) {
        const std::string line = StartRelay(c.baud, c.shape);
        const std::string read = "read hr:0 " + std::to_string(c.registers);
        const RunResult r = Host(line, c.baud, std::string(c.hostArgs) + " " + read);
        EXPECT_EQ(r.status, kExitOk) << c.shape << " at " << c.baud << "\n" << r.err;
        EXPECT_TRUE(HasLastValue(r.out, c.registers)) << c.shape << " at " << c.baud << "\n" << r.out;
    }
}

TEST_F(LineShapes, AGapLongerThanTheAllowanceIsNamed) {
    const std::string line = StartRelay(9600, "--usb-latency 16");
    const RunResult r = Host(line, 9600, "--char-timeout 5 --retries 1 read hr:0 100");
    EXPECT_EQ(r.status, kExitFailed) << r.err;
    EXPECT_NE(r.err.find("the answer of station 1 stopped after "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 205 bytes: no byte for "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("longer than the gap allowance of 5 ms"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--char-timeout 25 allows a longer gap"), std::string::npos) << r.err;
}

} // namespace
