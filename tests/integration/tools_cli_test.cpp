// mbhost and mbsim run as a user runs them, for what the user sees when a
// command goes wrong: the exit status, the line on stderr, and for --json
// the object on stdout. The line is mbsim's pseudo-terminal with --init
// index and the sample map of the source tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using clirun::ReadFile;
using clirun::RunResult;
using clirun::Words;

class ToolsCli : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        sim_.Stop();
        peers::RemoveTree(dir_);
    }

    RunResult Run(const std::string &binary, const std::vector<std::string> &args) {
        return clirun::Run(binary, args, dir_);
    }

    // mbhost with the module of this build; the sample map and `plc` unless
    // `plc` is empty.
    RunResult Host(const std::string &args, const std::string &plc = "GenericModbus") {
        std::vector<std::string> argv{"--module", MBRTU_MODULE_PATH};
        if (!plc.empty()) {
            argv.insert(argv.end(), {"--map", MBRTU_SAMPLE_MAP, "--plc", plc});
        }
        if (!sim_.Path().empty()) {
            argv.insert(argv.end(), {"--port", sim_.Path()});
        }
        const std::vector<std::string> rest = Words(args);
        argv.insert(argv.end(), rest.begin(), rest.end());
        return Run(MBHOST_PATH, argv);
    }

    void StartSim(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args{"--init", "index"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
    }

    // A command that is either refused before the line, with `has` on
    // stderr and nothing sent, or carried out with `has` on stdout.
    struct LineCase {
        const char *plc;
        std::string args;
        int status;
        const char *has;
    };

    void ExpectRefusedOrDone(const LineCase &c) {
        const int before = sim_.Requests();
        const RunResult r = Host(c.args, c.plc);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((c.status == kExitOk ? r.out : r.err).find(c.has), std::string::npos) << c.args << "\n"
                                                                                        << r.out << r.err;
        if (c.status != kExitOk) {
            // A read that is answered shows that mbsim has logged all before it.
            EXPECT_EQ(Host("read W:D0").status, kExitOk);
            EXPECT_EQ(sim_.Requests(), before + 1) << c.args << " went on the line";
        }
    }

    std::string dir_;
    peers::SimProcess sim_;
};

struct MessageCase {
    const char *args;
    int status;
    const char *stderrHas;
    const char *stderrLacks; // nullptr: nothing
};

void ExpectMessage(const MessageCase &c, const RunResult &r) {
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.args << "\n" << r.err;
    if (c.stderrLacks != nullptr) {
        EXPECT_EQ(r.err.find(c.stderrLacks), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(ToolsCli, HostNamesTheNearestOptionOrCommandOfATypo) {
    const MessageCase cases[] = {
        {"--prity E types", kExitUsage, "unknown option --prity; did you mean --parity?", nullptr},
        {"--Port /dev/ttyUSB0 types", kExitUsage, "did you mean --port?", nullptr},
        {"--time-out 300 types", kExitUsage, "did you mean --timeout?", nullptr},
        {"--frobnicate types", kExitUsage, "unknown option --frobnicate (see --help)", "did you mean"},
        {"reed W:D100", kExitUsage, "unknown command 'reed'; did you mean 'read'?", nullptr},
        {"chek maps.xml", kExitUsage, "did you mean 'check'?", nullptr},
        {"frobnicate", kExitUsage, "unknown command 'frobnicate' (read, write", "did you mean"},
    };
    for (const MessageCase &c : cases) {
        ExpectMessage(c, Host(c.args, ""));
    }
}

TEST_F(ToolsCli, CheckSaysWhyAMapFileDoesNotOpen) {
    struct Case {
        std::string path;
        const char *has;
    };
    const Case cases[] = {
        {dir_ + "/absent.xml", "error: the file cannot be opened: No such file or directory"},
        {dir_, "error: the file cannot be opened: it is a directory, not a map file"},
    };
    for (const Case &c : cases) {
        const RunResult r = Host("check " + c.path, "");
        EXPECT_EQ(r.status, kExitUsage) << c.path;
        EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("out of memory"), std::string::npos) << r.out;
    }
}

// A map that is a FIFO or a device fails at once, in words, for every
// command that reads a map (opening a FIFO for reading blocks until a writer
// comes; `timeout` ends a hang with status 124).
TEST_F(ToolsCli, AMapThatIsNoRegularFileFailsAtOnce) {
    const std::string fifo = dir_ + "/ModbusRegMap.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *has;
    };
    const Case cases[] = {
        {fifo, "it is a FIFO (a named pipe), not a map file"},
        {"/dev/null", "it is a device, not a map file"},
    };
    for (const Case &c : cases) {
        for (const std::string &command :
             {"check " + c.path, "types --map " + c.path, "--map " + c.path + " --plc GenericModbus convert W:D1"}) {
            std::vector<std::string> argv{"20", MBHOST_PATH, "--module", MBRTU_MODULE_PATH};
            for (const std::string &w : Words(command)) {
                argv.push_back(w);
            }
            const RunResult r = Run("timeout", argv);
            EXPECT_EQ(r.status, kExitUsage) << command;
            EXPECT_NE((r.out + r.err).find(c.has), std::string::npos) << command << "\n" << r.out << r.err;
        }
    }
}

// The commands that read a map give the checker's reason and the place in
// the file, not the parser's counters: the sample map with the '=' of line
// 87's RelReg taken out stops at line 87, column 34, which the parser
// counts as line 25, column 648.
TEST_F(ToolsCli, HostSaysWhereAMapFileIsWrong) {
    std::string sample = ReadFile(MBRTU_SAMPLE_MAP);
    const std::string line87 = "<Area AreaType=\"0\" RelReg=\"4\" dword=\"1\" BaseAddr=\"0\" Range=\"0 4999\"/>";
    const size_t at = sample.find(line87);
    ASSERT_NE(at, std::string::npos);
    sample.replace(at, line87.size(), "<Area AreaType=\"0\" RelReg\"4\" dword=\"1\" BaseAddr=\"0\" Range=\"0 4999\"/>");
    const std::string bad = dir_ + "/bad.xml";
    std::ofstream(bad) << sample;
    const std::string absent = dir_ + "/absent.xml";
    const std::string badSays = "map file " + bad + ": XML error 21";
    const std::string where = "the parse stopped at line 87, column 34; run mbhost check " + bad + " for the details";
    const std::string absentSays = "map file " + absent + ": the file cannot be opened: No such file or directory";
    const std::string dirSays = "map file " + dir_ + ": the file cannot be opened: it is a directory";
    struct Case {
        std::string args;
        std::string has;
        const char *lacks;
    };
    const Case cases[] = {
        {"--map " + bad + " types", badSays, "line 25"},
        {"--map " + bad + " types", where, nullptr},
        {"--map " + bad + " --plc GenericModbus convert W:D100", where, nullptr},
        {"--map " + bad + " read W:D100", where, "--plc TYPE is needed"},
        {"--map " + absent + " types", absentSays, "XML error"},
        {"--map " + absent + " --plc GenericModbus read W:D100", absentSays, "mbhost check"},
        {"--map " + dir_ + " types", dirSays, "XML error"},
    };
    for (const Case &c : cases) {
        const RunResult r = Host(c.args, "");
        EXPECT_EQ(r.status, kExitUsage) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.has), std::string::npos) << c.args << "\n" << r.err;
        if (c.lacks != nullptr) {
            EXPECT_EQ(r.err.find(c.lacks), std::string::npos) << c.args << "\n" << r.err;
        }
    }
    const RunResult check = Host("check " + bad, "");
    EXPECT_NE(check.out.find("the parse stopped at line 87, column 34"), std::string::npos) << check.out;
}

// Writes the driver refuses without a word on the line are refused by
// mbhost with the reason, exit status 2, and nothing sent; the writes just
// inside each bound go through. FX-style has a block length of 64.
TEST_F(ToolsCli, HostRefusesWritesTheDriverWouldDropWithTheReason) {
    StartSim();
    const auto ones = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += " 1";
        return text;
    };
    const std::string ones64 = ones(64);
    const LineCase cases[] = {
        {"GenericModbus", "write W:D100.16 1", kExitUsage, "bit 16 of a 16-bit register, which has bits 0 to 15"},
        {"GenericModbus", "write B:D5 1 2", kExitUsage, "byte tags are written one at a time"},
        {"GenericModbus", "write B:D5.15 1 0", kExitUsage, "2 bits from B:D5.15 reach into the next"},
        {"GenericModbus", "write W:D100.0" + ones(256), kExitUsage,
         "at most 255 bits inside registers go in one write"},
        {"GenericModbus", "write W:D100.15" + ones(255), kExitOk, "wrote 255 values"},
        {"FX-style", "write W:D208.3" + ones64 + " 1", kExitOk, "wrote 65 values"},
        {"GenericModbus", "write W:D100.3@0 1", kExitUsage, "a broadcast (station 0) has no answer to read"},
        {"GenericModbus", "--station 0 read W:D100", kExitUsage, "that is the broadcast address"},
        {"GenericModbus", "read W:D100@0 2", kExitUsage, "cannot read W:D100@0 from station 0"},
        {"GenericModbus", "write W:IR5 1", kExitUsage, "W:IR5 lies in the input registers (table 3)"},
        {"GenericModbus", "write X:X5 1", kExitUsage, "X:X5 lies in the discrete inputs (table 1)"},
        {"GenericModbus", "write W:D100.15 1", kExitOk, "wrote 1 value"},
        {"GenericModbus", "write B:D5 7", kExitOk, "wrote 1 value"},
        {"GenericModbus", "write B:D5.14 1 0", kExitOk, "wrote 2 values"},
        {"FX-style", "write W:D208.0" + ones64, kExitOk, "wrote 64 values"},
    };
    for (const LineCase &c : cases) {
        ExpectRefusedOrDone(c);
    }
}

// Station 0 broadcasts: mbhost sends the write once, every station of the
// bus carries it out and none answers; each station then reads it back.
TEST_F(ToolsCli, HostBroadcastsWritesToEveryStation) {
    StartSim({"--station", "1,2,3"});
    const LineCase cases[] = {
        {"GenericModbus", "--station 0 write W:D100 4321", kExitOk, "to every station (a broadcast"},
        {"GenericModbus", "write W:D200@0 7 8 9", kExitOk, "wrote 3 values starting at W:D200@0 to every station"},
        {"GenericModbus", "--turnaround 0 --station 0 write X:M10 1", kExitOk, "to every station"},
    };
    for (const LineCase &c : cases) {
        ExpectRefusedOrDone(c);
    }
    for (const char *station : {"1", "2", "3"}) {
        const RunResult r = Host(std::string("--station ") + station + " read W:D100");
        EXPECT_NE(r.out.find("4321"), std::string::npos) << station << ": " << r.out << r.err;
        const RunResult block = Host(std::string("--station ") + station + " --json read W:D200 3");
        EXPECT_NE(block.out.find("\"value\":7,"), std::string::npos) << block.out;
        EXPECT_NE(block.out.find("\"value\":9,"), std::string::npos) << block.out;
        const RunResult coil = Host(std::string("read X:M10@") + station);
        EXPECT_NE(coil.out.find(" 1"), std::string::npos) << coil.out;
    }
    const std::string tags = dir_ + "/tags.txt";
    std::ofstream(tags) << "W:D100@1\nW:D100@0\n";
    const RunResult poll = Host("poll " + tags + " --count 1");
    EXPECT_EQ(poll.status, kExitUsage) << poll.err;
    EXPECT_NE(poll.err.find("tags.txt:2: cannot read W:D100@0 from station 0"), std::string::npos) << poll.err;
    const std::string log = sim_.Log();
    EXPECT_NE(log.find("00 06 00 64 10 E1"), std::string::npos) << log;
    EXPECT_NE(log.find("broadcast, no answer"), std::string::npos) << log;
}

// Every request of mbhost's trace ("TX n: bytes" lines) within the Modbus
// limits: reads of 2000 bits or 125 registers, writes of 1968 coils or 123
// registers. Returns the requests above them, and counts all in *requests.
std::vector<std::string> TracedRequestsAboveTheLimits(const std::string &trace, int *requests) {
    std::vector<std::string> above;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t tx = line.find("TX ");
        const size_t colon = tx == std::string::npos ? tx : line.find(':', tx);
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream hex(line.substr(colon + 1));
        std::vector<unsigned> bytes;
        for (unsigned b = 0; hex >> std::hex >> b;) {
            bytes.push_back(b);
        }
        ++*requests;
        const unsigned quantity = bytes.size() >= 6 ? (bytes[4] << 8 | bytes[5]) : 0;
        const unsigned limit = bytes[1] <= 2 ? 2000 : bytes[1] <= 4 ? 125 : bytes[1] == 15 ? 1968 : 123;
        if (bytes.size() > 256 || (bytes[1] != 5 && bytes[1] != 6 && quantity > limit)) {
            above.push_back(line);
        }
    }
    return above;
}

// libmodbus's RTU server and a map that gives no block length (the driver's
// 127): long reads and writes succeed and read back, in requests a standard
// slave takes, as mbhost's own trace shows.
TEST_F(ToolsCli, HostLongTransfersStayWithinTheModbusLimits) {
    peers::ModbusServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string map = dir_ + "/ModbusRegMap.xml";
    std::ofstream(map) << R"(<ModbusRegMap><plc plctype="Plain" AddrCalcuMode="0">
  <wordaddr ResCount="1"><res Reg="D" Jinzhi="d" BJinzhi="d"><Area AreaType="0" RelReg="4" BaseAddr="0" Range="0 65535"/></res></wordaddr>
  <bitaddr ResCount="1"><res Reg="M" Jinzhi="d" BJinzhi="d"><Area AreaType="0" RelReg="0" BaseAddr="0" Range="0 65535"/></res></bitaddr>
  <dwordaddr ResCount="1"><res Reg="DL" Jinzhi="d" BJinzhi="d"><Area AreaType="0" RelReg="4" BaseAddr="0" Range="0 30000"/></res></dwordaddr>
</plc></ModbusRegMap>)";
    const auto many = [](int n, const char *value) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::string(" ") + value;
        return text;
    };
    const std::string common = "--module " + std::string(MBRTU_MODULE_PATH) + " --map " + map +
                               " --plc Plain --parity N --trace --json --port " + server.Path() + " ";
    struct Case {
        const char *what;
        std::string command;
        const char *has; // on stdout
    };
    const Case cases[] = {
        {"300 registers written", "write W:D1000" + many(300, "7"), "\"count\":300"},
        {"300 registers read back", "read W:D1000 300", "\"tag\":\"W:D1299\",\"value\":7,"},
        {"4000 coils written", "write X:M20000" + many(4000, "1"), "\"count\":4000"},
        {"5000 coils read", "read X:M17000 5000", "\"tag\":\"X:M21999\",\"value\":1,"},
        {"100 double words read", "read D:DL2000 100", "\"tag\":\"D:DL2099\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = Run(MBHOST_PATH, Words(common + c.command));
        EXPECT_EQ(r.status, kExitOk) << r.err.substr(0, 2000);
        EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out.substr(0, 300);
        int requests = 0;
        EXPECT_EQ(TracedRequestsAboveTheLimits(r.err, &requests), std::vector<std::string>{});
        EXPECT_GE(requests, 2) << "a long transfer takes several requests";
    }
    std::vector<uint16_t> regs;
    std::vector<uint8_t> coils;
    server.WithMapping([&](modbus_mapping_t &m) {
        regs.assign(m.tab_registers + 999, m.tab_registers + 1301);
        coils.assign(m.tab_bits + 19999, m.tab_bits + 24001);
    });
    EXPECT_EQ(std::vector<uint16_t>(regs.begin() + 1, regs.end() - 1), std::vector<uint16_t>(300, 7));
    EXPECT_EQ(std::vector<uint8_t>(coils.begin() + 1, coils.end() - 1), std::vector<uint8_t>(4000, 1));
    EXPECT_EQ(regs.front(), 0);
    EXPECT_EQ(coils.back(), 0);
    server.Stop();
}

// Input registers and discrete inputs take no writes; --force sends one as
// the driver makes it, a holding-register or coil write of the same number.
TEST_F(ToolsCli, HostWritesReadOnlyTablesOnlyWhenForced) {
    StartSim();
    ExpectRefusedOrDone({"GenericModbus", "write W:IR5 9", kExitUsage, "Give --force to send it all the same"});
    ExpectRefusedOrDone({"GenericModbus", "--force write W:IR5 9", kExitOk, "wrote 1 value"});
    const RunResult r = Host("--json read W:D5");
    EXPECT_NE(r.out.find("\"value\":9,"), std::string::npos) << "holding register 5 took it: " << r.out;
}

// A bit past 15 of a register, by the tag's letter or by the conversion
// (FX-style's X:D is a bit inside a register, its bits hexadecimal), is
// refused before the line for every command: a read used to print bit 0 of
// the next register under the tag's label.
TEST_F(ToolsCli, HostRefusesABitPastTheEndOfARegister) {
    StartSim();
    const LineCase cases[] = {
        {"GenericModbus", "read W:D100.16", kExitUsage,
         "in 'W:D100.16': there is no bit 16 of a 16-bit register, which has bits 0 to 15"},
        {"GenericModbus", "read D:DL10.16", kExitUsage, "there is no bit 16 of a 16-bit register"},
        {"GenericModbus", "read B:D5.16", kExitUsage, "there is no bit 16 of a 16-bit register"},
        {"GenericModbus", "convert W:D100.16", kExitUsage, "there is no bit 16 of a 16-bit register"},
        {"FX-style", "read X:D100.10", kExitUsage,
         "in 'X:D100.10': there is no bit 10 of a 16-bit register, which has bits 0 to F (the bits of register D are "
         "hexadecimal); the driver makes this bit tag a bit inside a register"},
        {"FX-style", "write X:D100.10 1", kExitUsage, "there is no bit 10 of a 16-bit register"},
        {"GenericModbus", "read W:D100.15", kExitOk, "W:D100.15        0"},
        {"FX-style", "read X:D100.F", kExitOk, "X:D100.F         0"},
    };
    for (const LineCase &c : cases) {
        ExpectRefusedOrDone(c);
    }
}

// convert names the function codes the driver reads and writes each table
// with, from the one table of them: table F takes 15 for every write.
TEST_F(ToolsCli, HostConvertNamesTheFunctionsOfEachTable) {
    const std::string map = dir_ + "/tables.xml";
    std::ofstream(map) << "<m><plc plctype=\"T\"><bitaddr ResCount=\"3\">"
                          "<res Reg=\"C\" Jinzhi=\"d\"><Area RelReg=\"0\" Range=\"0 9\"/></res>"
                          "<res Reg=\"F\" Jinzhi=\"d\"><Area RelReg=\"F\" Range=\"0 9\"/></res>"
                          "<res Reg=\"G\" Jinzhi=\"d\"><Area RelReg=\"G\" Range=\"0 9\"/></res>"
                          "</bitaddr></plc></m>\n";
    const std::pair<const char *, const char *> cases[] = {
        {"X:C1", "'0' coils: read with function 1, written with 5/15"},
        {"X:F1", "'F' bits: read with function 1, written with 15"},
        {"X:G1", "'G' registers: read with function 3, written with none"},
    };
    for (const auto &c : cases) {
        const RunResult r = Host(std::string("--map ") + map + " --plc T convert " + c.first, "");
        EXPECT_EQ(r.status, kExitOk) << c.first << "\n" << r.err;
        EXPECT_NE(r.out.find(c.second), std::string::npos) << c.first << "\n" << r.out;
    }
}

TEST_F(ToolsCli, HostJsonReportsAFailedTransferOnStdout) {
    StartSim();
    const char *commands[] = {"read", "write"};
    for (const char *command : commands) {
        const std::string args = std::string("--json --timeout 50 --retries 2 ") + command + " W:D100@9" +
                                 (std::string(command) == "write" ? " 1" : "");
        const RunResult r = Host(args);
        EXPECT_EQ(r.status, kExitFailed) << args;
        EXPECT_EQ(r.out, std::string("{\"command\":\"") + command +
                             "\",\"tag\":\"W:D100@9\",\"ok\":false,\"error\":\"no response from station 9 (2 "
                             "requests sent, --retries 2, --timeout 50 ms)\"}\n")
            << args;
        EXPECT_NE(r.err.find(std::string(command) + " W:D100@9 failed: no response from station 9"), std::string::npos)
            << r.err;
    }
}

// A failed transfer says what the station sent back, from the bytes of the
// last request; the exit status stays 1. mbsim answers every request with
// the fault.
TEST_F(ToolsCli, HostSaysWhatTheRejectedAnswerHeld) {
    struct Case {
        const char *fault;
        const char *command;
        const char *has;
    };
    const Case cases[] = {
        {"exception:1:2", "read W:D100",
         "read W:D100 failed: station 1 answered exception 02 (illegal data address) "
         "to function 03 (2 requests sent, --retries 2"},
        {"exception:1:4", "write W:D100 5", "station 1 answered exception 04 (server device failure) to function 06"},
        {"station:1", "read W:D100", "station 2 answered function 03 instead of station 1, with a valid CRC"},
        {"crc:1", "write W:D100 5", "station 1 answered function 06 with a bad CRC (2 requests sent"},
        {"crc:1", "--trace read W:D100", "; --trace shows the frames"},
    };
    for (const Case &c : cases) {
        sim_.Stop();
        StartSim({"--fault", c.fault});
        const RunResult r = Host(std::string("--timeout 200 ") + c.command);
        EXPECT_EQ(r.status, kExitFailed) << c.fault << " " << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.has), std::string::npos) << c.fault << " " << c.command << "\n" << r.err;
        EXPECT_EQ(r.err.find("no valid response"), std::string::npos) << r.err;
    }
}

// mbsim as a serial device server whose adapter echoes: mbhost on its TCP
// line, with and without --echo, and once the server has gone.
TEST_F(ToolsCli, HostOnATcpLineWithAnEchoingAdapter) {
    StartSim({"--tcp", "0", "--echo"});
    ASSERT_EQ(sim_.Path().rfind("tcp://127.0.0.1:", 0), 0u) << sim_.Path();
    const MessageCase failures[] = {
        {"read W:D100", kExitFailed,
         "read W:D100 failed: what came back begins with the request itself: the adapter echoes what it sends; "
         "--echo removes the echo",
         nullptr},
        {"--echo --rs485 read W:D100", kExitUsage, "--rs485 and --rts drive the lines of a serial device", nullptr},
        {"--echo --trace read W:D100", kExitOk, "EC   8: 01 03 00 64 00 01 C5 D5  (echo of the request)", nullptr},
    };
    for (const MessageCase &c : failures) {
        ExpectMessage(c, Host(c.args));
    }
    const RunResult traced = Host("--echo --trace read W:D100");
    EXPECT_NE(traced.err.find("-- tcp 127.0.0.1:"), std::string::npos) << traced.err;
    EXPECT_NE(traced.out.find("W:D100           100 (0x0064)"), std::string::npos) << traced.out;

    const std::string line = sim_.Path();
    sim_.Stop();
    const RunResult refused = Run(MBHOST_PATH, {"--module", MBRTU_MODULE_PATH, "--map", MBRTU_SAMPLE_MAP, "--plc",
                                                "GenericModbus", "--port", line, "read", "W:D100"});
    EXPECT_EQ(refused.status, kExitUsage) << refused.err;
    EXPECT_NE(refused.err.find("mbhost: cannot connect to tcp 127.0.0.1:"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(": Connection refused"), std::string::npos) << refused.err;
}

// A slave slower than the time-out answers every copy of a request, late:
// the answer to a resend must not be taken for the next tag's request, which
// has the same function code and length. Each value polled is either
// reported failed or right, never another tag's (D200 showing 100 and 101).
TEST_F(ToolsCli, HostPollOfASlaveSlowerThanTheTimeOutNeverShowsAnotherTagsValues) {
    StartSim({"--pace", "--delay", "70"}); // the request takes its wire time, as the port counts it
    const std::string tags = dir_ + "/tags.txt";
    std::ofstream(tags) << "W:D100 2\nW:D200 2\n";
    const RunResult r = Host("--json --timeout 50 poll " + tags + " --interval 0 --count 4", "FX-style");
    const struct {
        const char *tag;
        long value;
    } expected[] = {{"W:D100", 100}, {"W:D101", 101}, {"W:D200", 200}, {"W:D201", 201}};
    int good = 0;
    for (const auto &e : expected) {
        const std::string key = std::string("{\"tag\":\"") + e.tag + "\",\"ok\":true,\"value\":";
        for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
            EXPECT_EQ(std::strtol(r.out.c_str() + at + key.size(), nullptr, 10), e.value) << e.tag << "\n" << r.out;
            ++good;
        }
    }
    EXPECT_NE(r.out.find("\"rounds\":4"), std::string::npos) << r.out << r.err;
    EXPECT_GT(good, 0) << "the slow station is still read, after a resend" << r.out;
}

// 40 tags scattered over D19..D485 and M50..M999, as a screen shows them:
// the wire plan (the default) reads them in fewer requests than the module's
// merge check, reads through the gaps where that is quicker, and every value
// is still the tag's own (mbsim's index pattern: holding register i holds i,
// coil i is on when i is odd). --dry-run prints the plan without a port.
TEST_F(ToolsCli, HostPollByWireTimeReadsEveryTagRightInFewerRequests) {
    std::string list;
    std::vector<std::pair<std::string, long>> expected;
    for (int k = 0; k < 20; ++k) {
        const int d = 19 + static_cast<int>(std::lround(k * 466 / 19.0));
        const int m = 50 + static_cast<int>(std::lround(k * 949 / 19.0));
        list += "W:D" + std::to_string(d) + "\nX:M" + std::to_string(m) + "\n";
        expected.emplace_back("W:D" + std::to_string(d), d);
        expected.emplace_back("X:M" + std::to_string(m), m % 2);
    }
    const std::string tags = dir_ + "/tags40.txt";
    std::ofstream(tags) << list;

    const RunResult plan = Host("--dry-run poll " + tags);
    EXPECT_EQ(plan.status, kExitOk) << plan.err;
    EXPECT_EQ(plan.out.rfind("plan wire at 9600 bit/s: 21 blocks, 21 requests, ", 0), 0u) << plan.out;
    EXPECT_NE(plan.out.find("(plan module: 40 requests, "), std::string::npos) << plan.out;
    const RunResult fast = Host("--baud 115200 --dry-run poll " + tags);
    EXPECT_EQ(fast.out.rfind("plan wire at 115200 bit/s: 6 blocks, 6 requests, ", 0), 0u) << fast.out;

    // On a pseudo-terminal the rate changes only the plan: at 115200 bit/s
    // the registers are read through their gaps, in blocks of up to 120.
    StartSim();
    const struct {
        const char *args;
        int requestsPerRound;
    } runs[] = {{"", 21}, {"--plan module ", 40}, {"--baud 115200 ", 6}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.args);
        const int before = sim_.Requests();
        const RunResult r = Host(std::string("--json --count 2 --interval 0 ") + run.args + "poll " + tags);
        EXPECT_EQ(r.status, kExitOk) << r.err;
        for (const auto &e : expected) {
            const std::string key = "{\"tag\":\"" + e.first + "\",\"ok\":true,\"value\":";
            int seen = 0;
            for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
                EXPECT_EQ(std::strtol(r.out.c_str() + at + key.size(), nullptr, 10), e.second) << e.first;
                ++seen;
            }
            EXPECT_EQ(seen, 2) << e.first << " in both rounds";
        }
        EXPECT_EQ(Host("read W:D0").status, kExitOk); // mbsim has logged all before it
        EXPECT_EQ(sim_.Requests() - before - 1, 2 * run.requestsPerRound);
    }
}

// A station that echoes writes without storing them (the soak's slave with
// --ignore-writes): the echo alone reports success; --verify reads the
// values back and fails with status 1, saying what came back.
TEST_F(ToolsCli, HostWriteVerifyFailsWhenTheValuesWereNotStored) {
    const struct {
        const char *slave;
        const char *args;
        int status;
        const char *has;
    } cases[] = {
        {"--ignore-writes", "write W:D1500 7", kExitOk, "wrote 1 value starting at W:D1500\n"},
        {"--ignore-writes", "--verify write W:D1500 7", kExitFailed,
         "write W:D1500 failed: --verify read back W:D1500 = 0 (0x0000) after writing 7 (0x0007)"},
        {"", "--verify write W:D1500 7 8", kExitOk, "wrote 2 values starting at W:D1500, read back the same"},
    };
    for (const auto &c : cases) {
        sim_.Stop();
        std::string error;
        ASSERT_TRUE(sim_.Start(FAULT_SLAVE_PATH, Words(std::string("--rate 0 ") + c.slave), &error)) << error;
        const RunResult r = Host(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((c.status == kExitOk ? r.out : r.err).find(c.has), std::string::npos) << c.args << "\n"
                                                                                        << r.out << r.err;
    }
}

TEST_F(ToolsCli, SimSaysWhatARefusedValueTakes) {
    const MessageCase cases[] = {
        {"--station 300", kExitUsage, "bad value '300' for --station (it takes stations 1 to 255", nullptr},
        {"--station 0", kExitUsage, "(it takes stations 1 to 255, e.g. 1,2,5)", nullptr},
        {"--baud 9600x", kExitUsage, "bad value '9600x' for --baud (it takes 1 to 4000000 bit/s)", nullptr},
        {"--parity e", kExitUsage, "(it takes N, E or O)", nullptr},
        {"--max-regs 200", kExitUsage, "bad value '200' for --max-regs (it takes 1 to 127)", nullptr},
        {"--max-write-bits 3000", kExitUsage, "(it takes 1 to 2040)", nullptr},
        {"--dword-table 5", kExitUsage, "(it takes 3, 4, 3,4 or a range such as 4:100-199)", nullptr},
        {"--delay 70000", kExitUsage, "(it takes 0 to 60000 ms)", nullptr},
        {"--tcp 70000", kExitUsage, "bad value '70000' for --tcp (it takes a TCP port 0 to 65535 (0: a free one))",
         nullptr},
        {"--fault hangup:1", kExitUsage, "--fault hangup closes a TCP connection; give --tcp PORT too", nullptr},
        {"--tcp 0 --fault echo:1", kExitUsage, "--fault echo corrupts the echo of --echo; give --echo too", nullptr},
    };
    for (const MessageCase &c : cases) {
        ExpectMessage(c, Run(MBSIM_PATH, Words(c.args)));
    }
}

} // namespace
