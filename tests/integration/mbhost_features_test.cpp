// mbhost's everyday features run as a user runs them, on pseudo-terminal
// lines: plain addresses without a map, value formats and word orders,
// the CSV log, the station scan, RS-485 on a device that has no such mode,
// and the live poll table in a real terminal (tmux). Values are checked
// against mbsim's --init index pattern (holding register i = i, input
// register i = i ^ 0xFFFF, coil i = i odd, discrete input i = i % 3 == 0)
// and cross-checked with mbpoll, a master we did not write, and against
// libmodbus's RTU server.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

using clirun::RunResult;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// mbsim's --init index, for libmodbus's server too.
using peers::IndexCoil;
using peers::IndexDiscrete;
using peers::IndexHolding;
using peers::IndexInput;

void PresetIndex(modbus_mapping_t &m) {
    for (int i = 0; i < m.nb_registers; ++i)
        m.tab_registers[i] = IndexHolding(i);
    for (int i = 0; i < m.nb_input_registers; ++i)
        m.tab_input_registers[i] = IndexInput(i);
    for (int i = 0; i < m.nb_bits; ++i)
        m.tab_bits[i] = static_cast<uint8_t>(IndexCoil(i));
    for (int i = 0; i < m.nb_input_bits; ++i)
        m.tab_input_bits[i] = static_cast<uint8_t>(IndexDiscrete(i));
}

// mbpoll's value lines, "[300]: \t3.14159", as text by address.
std::map<int, std::string> RunMbpoll(const std::string &args, const std::string &path) {
    const std::string command =
        std::string(MBPOLL_PATH) + " -m rtu -b 9600 -P none -o 2 -1 -0 " + args + " " + path + " 2>&1";
    std::map<int, std::string> values;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return values;
    }
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        int address = 0;
        char text[128] = {};
        if (std::sscanf(line, "[%d]: %127[^\n]", &address, text) == 2) {
            values[address] = text;
        }
    }
    pclose(pipe);
    return values;
}

class MbhostFeatures : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        sim_.Stop();
        peers::RemoveTree(dir_);
    }

    void StartSim(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args{"--init", "index"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
        line_ = sim_.Path();
    }

    // mbhost on the line without a map: plain addresses only.
    std::vector<std::string> HostArgs(const std::string &args) {
        std::vector<std::string> argv{"--module", MBRTU_MODULE_PATH, "--port", line_, "--parity", "N"};
        const std::vector<std::string> rest = clirun::Words(args);
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
    }
    RunResult Host(const std::string &args) { return clirun::Run(MBHOST_PATH, HostArgs(args), dir_); }

    std::string File(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
    std::string line_;
    peers::SimProcess sim_;
};

// "hr:1000          1000 (0x03E8)\n..." for count values of a table.
std::string Expected(const char *table, int first, int count, uint16_t (*bit)(int), uint16_t (*reg)(int)) {
    std::string text;
    char line[96];
    for (int i = first; i < first + count; ++i) {
        const std::string label = std::string(table) + ":" + std::to_string(i);
        if (bit != nullptr) {
            std::snprintf(line, sizeof line, "%-16s %d\n", label.c_str(), static_cast<int>(bit(i)));
        } else {
            std::snprintf(line, sizeof line, "%-16s %u (0x%04X)\n", label.c_str(), reg(i), reg(i));
        }
        text += line;
    }
    return text;
}

void ExpectAllFourTables(MbhostFeatures *f, const std::function<RunResult(const std::string &)> &host) {
    (void)f;
    struct Case {
        const char *args;
        std::string out;
    };
    const Case cases[] = {
        {"read hr:1000 3", Expected("hr", 1000, 3, nullptr, IndexHolding)},
        {"read ir:1000 3", Expected("ir", 1000, 3, nullptr, IndexInput)},
        {"read coil:1001 4", Expected("coil", 1001, 4, IndexCoil, nullptr)},
        {"read di:1002 4", Expected("di", 1002, 4, IndexDiscrete, nullptr)},
        {"read hr:65534 2", Expected("hr", 65534, 2, nullptr, IndexHolding)},
        {"read hr:1000.3@1 2", "hr:1000.3@1      1\nhr:1000.4@1      0\n"}, // 1000 = 0b1111101000
    };
    for (const Case &c : cases) {
        const RunResult r = host(c.args);
        EXPECT_EQ(r.status, kExitOk) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST_F(MbhostFeatures, PlainAddressesReadAllFourTablesWithoutAMap) {
    StartSim();
    ExpectAllFourTables(this, [this](const std::string &a) { return Host(a); });
    peers::ModbusServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    server.WithMapping(PresetIndex);
    line_ = server.Path();
    ExpectAllFourTables(this, [this](const std::string &a) { return Host(a); });
    EXPECT_GT(server.Requests(), 0);
}

TEST_F(MbhostFeatures, PlainAddressesAgreeWithMbpollBothWays) {
    if (*MBPOLL_PATH == '\0')
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim();
    ASSERT_EQ(Host("write hr:200 4660 0x00FF 7").status, kExitOk);
    ASSERT_EQ(Host("write coil:300 1 1 0 1").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-t 4 -r 200 -c 3", line_),
              (std::map<int, std::string>{{200, "4660"}, {201, "255"}, {202, "7"}}));
    EXPECT_EQ(RunMbpoll("-t 0 -r 300 -c 4", line_),
              (std::map<int, std::string>{{300, "1"}, {301, "1"}, {302, "0"}, {303, "1"}}));
    // And the other way round, with the tables mbpoll reads the same as us.
    RunMbpoll("-t 4 -r 400", line_ + " 513 1027");
    EXPECT_EQ(Host("read hr:400 2").out, "hr:400           513 (0x0201)\nhr:401           1027 (0x0403)\n");
    const std::map<int, std::string> inputs = RunMbpoll("-t 3:hex -r 7 -c 1", line_);
    EXPECT_EQ(inputs.at(7), "0xFFF8");
    EXPECT_EQ(Host("--format hex read ir:7").out, "ir:7             0xFFF8\n");
    const std::map<int, std::string> discrete = RunMbpoll("-t 1 -r 9 -c 2", line_);
    EXPECT_EQ(Host("read di:9 2").out,
              "di:9             " + discrete.at(9) + "\ndi:10            " + discrete.at(10) + "\n");
}

// Refused before the line, with the reason.
TEST_F(MbhostFeatures, PlainAddressesRefuseWhatNoRequestCanDo) {
    StartSim();
    struct Case {
        const char *args;
        const char *says;
    };
    const Case cases[] = {
        {"write ir:5 1", "ir:5 lies in the input registers (table 3), which a master cannot write"},
        {"write di:5 1", "di:5 lies in the discrete inputs (table 1), which a master cannot write"},
        {"read hr:65535 2", "hr:65535 with 2 reaches past hr:65535, the last address of the table"},
        {"write hr:65535 1 2", "2 values from hr:65535 reach past hr:65535"},
        {"read W:D100", "'W:D100' is not a plain address (hr:100, ir:5, coil:3, di:7); a tag of a register map"},
        {"read hr:70000", "in 'hr:70000': '70000' is not an address 0 to 65535"},
        {"--format float read coil:1", "--format float is for registers, and coil:1 is a bit"},
        {"--word-order CDAB read hr:1", "--word-order is for 32-bit values"},
    };
    for (const Case &c : cases) {
        const RunResult r = Host(c.args);
        EXPECT_EQ(r.status, kExitUsage) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_EQ(sim_.Requests(), 0);
}

// 3.14159 is 0x40490FD0: bytes A=40 B=49 C=0F D=D0.
TEST_F(MbhostFeatures, FloatRoundTripsInEveryWordOrderAndMbpollReadsTheSameRegisters) {
    if (*MBPOLL_PATH == '\0')
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim();
    struct Case {
        const char *order;
        const char *first;
        const char *second;
    };
    const Case cases[] = {
        {"ABCD", "0x4049", "0x0FD0"},
        {"CDAB", "0x0FD0", "0x4049"},
        {"BADC", "0x4940", "0xD00F"},
        {"DCBA", "0xD00F", "0x4940"},
    };
    for (const Case &c : cases) {
        const std::string order = std::string(" --word-order ") + c.order;
        ASSERT_EQ(Host("--format float write hr:500 3.14159" + order).status, kExitOk) << c.order;
        EXPECT_EQ(Host("--format float read hr:500" + order).out, "hr:500           3.14159\n") << c.order;
        EXPECT_EQ(RunMbpoll("-t 4:hex -r 500 -c 2", line_),
                  (std::map<int, std::string>{{500, c.first}, {501, c.second}}))
            << c.order;
    }
    // mbpoll's float is low word first (CDAB), with -B high word first (ABCD).
    ASSERT_EQ(Host("--format float write hr:510 3.14159 -2.5 --word-order CDAB").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-t 4:float -r 510 -c 2", line_),
              (std::map<int, std::string>{{510, "3.14159"}, {512, "-2.5"}}));
    RunMbpoll("-B -t 4:float -r 520", line_ + " 1.5e-3");
    EXPECT_EQ(Host("--format float read hr:520").out, "hr:520           0.0015\n");
    EXPECT_EQ(Host("--json --format float read hr:520 1").out,
              "{\"command\":\"read\",\"tag\":\"hr:520\",\"ok\":true,\"values\":[{\"tag\":\"hr:520\",\"value\":0.0015,"
              "\"bits\":32}]}\n");
}

TEST_F(MbhostFeatures, IntegerFormatsShowAndWriteWhatMbpollSees) {
    if (*MBPOLL_PATH == '\0')
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim();
    ASSERT_EQ(Host("write hr:600 -200").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-t 4 -r 600 -c 1", line_).at(600), "65336 (-200)");
    struct Case {
        const char *args;
        const char *out;
    };
    const Case cases[] = {
        {"--format signed read hr:600", "hr:600           -200\n"},
        {"--format unsigned read hr:600", "hr:600           65336\n"},
        {"--format hex read hr:600", "hr:600           0xFF38\n"},
        {"--format binary read hr:600", "hr:600           0b1111111100111000\n"},
        {"read hr:600", "hr:600           65336 (0xFF38)\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Host(c.args).out, c.out) << c.args;
    }
    ASSERT_EQ(Host("--format s32 write hr:610 -200 0x12345678").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-B -t 4:int -r 610 -c 2", line_),
              (std::map<int, std::string>{{610, "-200"}, {612, "305419896"}}));
    EXPECT_EQ(Host("--format s32 read hr:610 2").out, "hr:610           -200\nhr:612           305419896\n");
    ASSERT_EQ(Host("--format u32 --word-order CDAB write hr:620 4000000000").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-t 4:int -r 620 -c 1", line_).at(620), "-294967296");
    EXPECT_EQ(Host("--format u32 --word-order CDAB read hr:620").out, "hr:620           4000000000\n");
    const RunResult refused = Host("--format signed write hr:600 40000");
    EXPECT_EQ(refused.status, kExitUsage);
    EXPECT_NE(refused.err.find("'40000' does not fit a --format signed value (-32768 to 32767)"), std::string::npos)
        << refused.err;
}

// A double-word tag of a map is a float when written as one, in the order
// the driver lays that kind out (two registers low word first, as mbpoll's
// float); --format and --word-order apply to it as to two registers.
TEST_F(MbhostFeatures, MapDoubleWordTagsTakeFloatsInTheMapsOrder) {
    if (*MBPOLL_PATH == '\0')
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim();
    const std::vector<std::string> map{"--map", MBRTU_SAMPLE_MAP, "--plc", "GenericModbus"};
    auto host = [&](const std::string &args) {
        std::vector<std::string> argv = HostArgs(args);
        argv.insert(argv.end(), map.begin(), map.end());
        return clirun::Run(MBHOST_PATH, argv, dir_);
    };
    ASSERT_EQ(host("write D:DL40 3.5").status, kExitOk); // DL40 is hr:80 and hr:81
    EXPECT_EQ(RunMbpoll("-t 4:float -r 80 -c 1", line_).at(80), "3.5");
    EXPECT_EQ(RunMbpoll("-t 4:hex -r 80 -c 2", line_), (std::map<int, std::string>{{80, "0x0000"}, {81, "0x4060"}}));
    EXPECT_EQ(host("--format float read D:DL40").out, "D:DL40           3.5\n");
    EXPECT_EQ(host("--format float --word-order ABCD read D:DL40").out, "D:DL40           2.30934e-41\n");
    ASSERT_EQ(host("--word-order ABCD write D:DL42 3.5").status, kExitOk);
    EXPECT_EQ(RunMbpoll("-B -t 4:float -r 84 -c 1", line_).at(84), "3.5");
    ASSERT_EQ(host("write D:DL41 -200").status, kExitOk);
    EXPECT_EQ(host("--format signed read D:DL41").out, "D:DL41           -200\n");
    EXPECT_EQ(host("read D:DL41").out, "D:DL41           4294967096 (0xFFFFFF38, signed -200)\n");
}

TEST_F(MbhostFeatures, PollLogsOneCsvRowPerRoundWithTimeStamps) {
    StartSim();
    const std::string tags = File("tags.txt", "hr:100 2\ncoil:3\nhr:7@9 # silent\n");
    const std::string csv = dir_ + "/log.csv";
    const RunResult r = Host("--timeout 30 --retries 1 --interval 20 --count 3 --csv " + csv + " poll " + tags);
    EXPECT_EQ(r.status, kExitFailed) << r.err; // station 9 never answers
    std::istringstream rows(clirun::ReadFile(csv));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << clirun::ReadFile(csv);
    EXPECT_EQ(lines[0], "time,hr:100,hr:101,coil:3,hr:7@9");
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,100,101,1,)");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
    }
    EXPECT_NE(r.out.find("no response from station 9"), std::string::npos) << r.out; // the block's reason
    EXPECT_NE(r.out.find("3 rounds in"), std::string::npos) << r.out;
    const RunResult json = Host("--json --count 2 --interval 10 poll " + File("one.txt", "hr:100\n"));
    const std::regex round(R"(\{"command":"poll","round":[12],"time":"\d{4}-\d\d-\d\dT[0-9:.]{12}Z","values".*)");
    std::istringstream out(json.out);
    int rounds = 0;
    for (std::string line; std::getline(out, line);) {
        if (line.find("\"round\"") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, round)) << line;
            ++rounds;
        }
    }
    EXPECT_EQ(rounds, 2) << json.out;
}

// Each line of a tag file may name its own format and word order.
TEST_F(MbhostFeatures, PollTakesAFormatPerLine) {
    StartSim();
    ASSERT_EQ(Host("--format float --word-order CDAB write hr:500 2.5").status, kExitOk);
    ASSERT_EQ(Host("write hr:600 -200").status, kExitOk);
    const std::string csv = dir_ + "/log.csv";
    const RunResult r =
        Host("--count 1 --csv " + csv + " poll " + File("tags.txt", "hr:500 1 float:CDAB\nhr:600 1 signed\nhr:600\n"));
    EXPECT_EQ(r.status, kExitOk) << r.err;
    const std::string log = clirun::ReadFile(csv);
    EXPECT_EQ(log.substr(0, log.find('\n')), "time,hr:500,hr:600,hr:600");
    EXPECT_NE(log.find("Z,2.5,-200,65336\n"), std::string::npos) << log;
    const RunResult bad = Host("poll " + File("bad.txt", "hr:1 1 double\n"));
    EXPECT_EQ(bad.status, kExitUsage);
    EXPECT_NE(bad.err.find("bad.txt:1: FORMAT must be one of unsigned, signed, hex, binary, u32, s32, float, not "
                           "'double'"),
              std::string::npos)
        << bad.err;
}

// A bus of three stations; every other address is silent for --timeout.
TEST_F(MbhostFeatures, ScanFindsTheStationsOfTheBusAndNoOthers) {
    StartSim({"--station", "1,7,200"});
    const RunResult r = Host("scan --all --timeout 15");
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out.find("station   1  9600 8N1   answered\n"
                         "station   7  9600 8N1   answered\n"
                         "station 200  9600 8N1   answered\n"
                         "3 stations found: 1, 7, 200 (247 probes in "),
              0u)
        << r.out;
    EXPECT_EQ(r.err, ""); // no progress line when stderr is not a terminal
    const RunResult none = Host("scan 8-12 --timeout 15 --json");
    EXPECT_EQ(none.status, kExitFailed);
    EXPECT_EQ(none.out.find("{\"command\":\"scan\",\"summary\":true,\"present\":[],\"probed\":5,"), 0u) << none.out;
}

// A pseudo-terminal carries bytes at any setting, so the station answers
// at each; the summary names the setting of every answer.
TEST_F(MbhostFeatures, ScanGoesOverTheLineSettingsAsked) {
    StartSim({"--station", "5"});
    const RunResult r = Host("scan 4-6 --all --timeout 15 --bauds 9600,19200 --parities E,N");
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("station   5  9600 8E1   answered\n"
                         "station   5  9600 8N1   answered\n"
                         "station   5  19200 8E1  answered\n"
                         "station   5  19200 8N1  answered\n"
                         "4 stations found: 5 at 9600 8E1, 5 at 9600 8N1, 5 at 19200 8E1, 5 at 19200 8N1 (12 probes"),
              std::string::npos)
        << r.out;
}

// Ctrl-C ends a scan after the probe under way, with the summary, and a
// poll with its summary; `timeout` sends the SIGINT.
TEST_F(MbhostFeatures, CtrlCEndsScanAndPollWithASummary) {
    StartSim({"--station", "1"});
    std::vector<std::string> scan{"--preserve-status", "-s", "INT", "0.5", MBHOST_PATH};
    const std::vector<std::string> scanArgs = HostArgs("scan --all --timeout 100");
    scan.insert(scan.end(), scanArgs.begin(), scanArgs.end());
    const RunResult r = clirun::Run("timeout", scan, dir_);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("station   1  9600 8N1   answered\n1 station found: 1 ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s, interrupted)\n"), std::string::npos) << r.out;
    std::vector<std::string> poll{"--preserve-status", "-s", "INT", "0.5", MBHOST_PATH};
    const std::vector<std::string> pollArgs = HostArgs("--interval 50 poll " + File("tags.txt", "hr:1\n"));
    poll.insert(poll.end(), pollArgs.begin(), pollArgs.end());
    const RunResult p = clirun::Run("timeout", poll, dir_);
    EXPECT_EQ(p.status, kExitOk) << p.err;
    EXPECT_NE(p.out.find(" s (interrupted)\n  block 1 hr:1: "), std::string::npos) << p.out;
}

TEST_F(MbhostFeatures, ScanCountsAnExceptionAnswerAsPresent) {
    StartSim({"--station", "2", "--fault", "exception:1:2"});
    const RunResult r = Host("scan 1-3 --timeout 15");
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("station   2  9600 8N1   answered with an exception: exception 02 (illegal data address)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 station found: 2 (2 probes"), std::string::npos) << r.out; // stops there
}

// A pseudo-terminal has no RS-485 mode: the run stops with the device's
// name and the system's reason, and nothing goes on the line.
TEST_F(MbhostFeatures, Rs485OnADeviceWithoutItIsAClearError) {
    StartSim();
    const RunResult r = Host("--rs485 --rs485-delay-before 1 read hr:0");
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, "mbhost: " + line_ +
                         " does not support RS-485 mode (TIOCSRS485: Inappropriate ioctl for device); leave out "
                         "--rs485 for an adapter that switches direction by itself\n");
    EXPECT_EQ(r.out, "");
    const RunResult rts = Host("--rts on read hr:0");
    EXPECT_EQ(rts.status, kExitUsage);
    EXPECT_NE(rts.err.find(line_ + " cannot hold RTS on"), std::string::npos) << rts.err;
    EXPECT_EQ(sim_.Requests(), 0);
}

// mbhost in a tmux pane of its own server: the screen is read every
// `everyMs` until it holds `until` (at most `rounds` times); `each` sees
// every screen read.
class TmuxPane {
public:
    TmuxPane(const std::string &dir, const std::string &name) : dir_(dir), name_(name + std::to_string(getpid())) {}
    ~TmuxPane() { std::system((std::string(TMUX_PATH) + " -L " + name_ + " kill-server 2>/dev/null").c_str()); }

    bool Start(const std::vector<std::string> &argv, const std::string &after, int columns, int rows) {
        std::string command = clirun::Quote(MBHOST_PATH);
        for (const std::string &a : argv) {
            command += " " + clirun::Quote(a);
        }
        command += after + "; sleep 30";
        const std::string start = std::string(TMUX_PATH) + " -L " + name_ + " new-session -d -x " +
                                  std::to_string(columns) + " -y " + std::to_string(rows) + " -s " + name_ + " " +
                                  clirun::Quote(command);
        return std::system(start.c_str()) == 0;
    }

    template <typename Each> std::string WaitFor(const std::string &until, int everyMs, int rounds, Each each) {
        std::string screen;
        for (int i = 0; i < rounds && screen.find(until) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            screen = clirun::Run(TMUX_PATH, {"-L", name_, "capture-pane", "-p", "-t", name_}, dir_).out;
            each(screen);
        }
        return screen;
    }
    std::string WaitFor(const std::string &until) {
        return WaitFor(until, 100, 100, [](const std::string &) {});
    }

private:
    std::string dir_;
    std::string name_;
};

// The live table in a real terminal: tmux runs mbhost poll in a pane of
// 160 x 30, and the screen is read back once the summary is there. It holds
// one table, redrawn in place (the last round only, no scrolled rounds),
// with the values, their age, their trend (steady values: a flat line,
// failed reads: blanks) and each block's reason.
TEST_F(MbhostFeatures, PollDrawsALiveTableInPlaceOnATerminal) {
    if (*TMUX_PATH == '\0')
        GTEST_SKIP() << "tmux is not installed";
    StartSim();
    const std::string tags = File("tags.txt", "hr:100 2\ncoil:3 2\nhr:7@9\n");
    TmuxPane pane(dir_, "mbhost-live-");
    // Each round (a silent station's time-out and drain) stays well within
    // the interval, which the schedule would otherwise skip.
    ASSERT_TRUE(pane.Start(HostArgs("--timeout 30 --retries 1 --interval 200 --count 4 poll " + tags), "", 160, 30));
    std::string screen = pane.WaitFor("4 rounds in");
    // Time stamps, ages and times in ms change from run to run.
    screen = std::regex_replace(screen, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+Z)"), "TIME");
    screen = std::regex_replace(screen, std::regex(R"( +\d+\.\d+( s)?(?=( |$|\n)))"), " N$1");
    screen = std::regex_replace(screen, std::regex(R"(\n+$)"), "\n");
    const std::string expected =
        "poll " + tags +
        "  round 4  TIME  every 200 ms  (Ctrl-C ends)\n"
        "tag              value                         age  trend\n"
        "hr:100           100 (0x0064) N s  \u2584\u2584\u2584\u2584\n"
        "hr:101           101 (0x0065) N s  \u2584\u2584\u2584\u2584\n"
        "coil:3           1 N s  \u2584\u2584\u2584\u2584\n"
        "coil:4           0 N s  \u2584\u2584\u2584\u2584\n"
        "hr:7@9           (read failed)               never\n"
        "\n"
        "block first tag        values requests failures  last ms  reason of the last failure\n"
        "1     coil:3                2        4        0 N\n"
        "2     hr:100                2        4        0 N\n"
        "3     hr:7@9                1        4        4 N  no response from station 9 (1 request sent, --retries 1, "
        "--timeout 30 ms)\n"
        "4 rounds in N s\n"
        "  block 1 coil:3: 4 requests, 0 failed reads, N ms on average\n"
        "  block 2 hr:100: 4 requests, 0 failed reads, N ms on average\n"
        "  block 3 hr:7@9: 4 requests, 4 failed reads, N ms on average; last: no response from station 9 (1 request "
        "sent, --retries 1, --timeout 30 ms)\n"
        "mbhost: poll: some block reads failed (see the failures column)\n";
    EXPECT_EQ(screen, expected);
}

// What people type from habit, and messages that quote what they typed
// whole.
TEST_F(MbhostFeatures, TakesWhatPeopleTypeFromHabitAndQuotesItWhole) {
    StartSim();
    const std::string map = std::string(" --map ") + MBRTU_SAMPLE_MAP;
    const std::string longType(200, 'P');
    struct Case {
        std::string args;
        int status;
        std::string has; // on stdout for status 0, else on stderr
    };
    const Case cases[] = {
        {"--parity even read hr:100", kExitOk, "hr:100           100 (0x0064)"},
        {"--parity=none read coil:1", kExitOk, "coil:1           1"},
        {"-x read hr:0", kExitUsage, "unknown option -x (options are written --name; see --help)"},
        {"-baud 9600 read hr:0", kExitUsage, "unknown option -baud; did you mean --baud?"},
        {"--version", kExitOk, "mbhost "},
        {"--help", kExitOk, "  --port DEVICE\n"},
        {"--help", kExitOk, "  --word-order ORDER\n"},
        {"--help", kExitOk, "  scan [FIRST-LAST]\n"},
        {map + " --plc genericmodbus convert W:D100", kExitUsage,
         "no PLC type 'genericmodbus' in " + std::string(MBRTU_SAMPLE_MAP) +
             "; did you mean 'GenericModbus'? (PLC types compare letter case too)"},
        {map + " --plc GenericModbus convert W:D\xC3\xA9"
               "100",
         kExitUsage,
         "in 'W:D\xC3\xA9"
         "100': '\xC3\xA9' is not a decimal digit of register D"},
        {map + " --plc " + longType + " convert W:D100", kExitUsage,
         "--plc '" + longType + "' is 200 characters long; the driver keeps at most 127"},
        {"read hr:1\xE2\x82\xAC", kExitUsage, "'1\xE2\x82\xAC' is not an address"},
        {map + " --plc GenericModbus read hr:1", kExitUsage,
         "'hr:1' is a plain Modbus address, which uses mbhost's own map: leave out --map and --plc"},
        {"--plc GenericModbus read hr:1", kExitUsage, "--plc needs --map FILE"},
    };
    for (const Case &c : cases) {
        const RunResult r = Host(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE((c.status == kExitOk ? r.out : r.err).find(c.has), std::string::npos) << c.args << "\n"
                                                                                        << r.out << r.err;
    }
}

// A read that takes seconds on the wire shows its progress on a terminal
// (mbsim paces its answers at 19200 bit/s), and the line is gone when the
// read is done; with stderr not a terminal there is none. A paced answer may
// pause while the machine is busy, hence the generous --char-timeout.
TEST_F(MbhostFeatures, ALongReadShowsProgressOnATerminalOnly) {
    if (*TMUX_PATH == '\0')
        GTEST_SKIP() << "tmux is not installed";
    StartSim({"--baud", "19200", "--pace"});
    TmuxPane pane(dir_, "mbhost-progress-");
    ASSERT_TRUE(
        pane.Start(HostArgs("--baud 19200 --char-timeout 50 read hr:0 2000"), " >/dev/null; echo done", 100, 5));
    const std::regex progress(R"(read hr:0: \d+/2000 registers \(\d+%\))");
    bool shown = false;
    const std::string screen = pane.WaitFor(
        "done", 50, 600, [&](const std::string &now) { shown = shown || std::regex_search(now, progress); });
    EXPECT_TRUE(shown) << screen;
    EXPECT_FALSE(std::regex_search(screen, progress)) << screen; // the line was cleared at the end
    EXPECT_NE(screen.find("done"), std::string::npos) << screen;
    const RunResult piped = Host("--baud 19200 --char-timeout 50 read hr:0 2000");
    EXPECT_EQ(piped.status, kExitOk) << piped.err;
    EXPECT_EQ(piped.err, "");
}

// A device the user may not open: the line names the group that owns it.
// Run as root, mbhost is started as nobody (setpriv) on a file of group
// dialout with no access for others. mbhost and the module run from a copy
// in a directory nobody can reach, since the checkout may lie under a 0700
// directory (a container's /root).
TEST_F(MbhostFeatures, APortRefusedForPermissionsNamesTheGroup) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || getgrnam("dialout") == nullptr)
        GTEST_SKIP() << "needs root, setpriv and a dialout group";
    const std::string tools = "/tmp/mbhost-refused-tools-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    const std::string host = tools + "/mbhost";
    const std::string module = tools + "/module.so";
    std::filesystem::copy_file(MBHOST_PATH, host);
    std::filesystem::copy_file(MBRTU_MODULE_PATH, module);
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    ASSERT_EQ(chmod(module.c_str(), 0755), 0);
    const std::string device = "/tmp/mbhost-refused-" + std::to_string(getpid());
    std::ofstream(device).put('\0');
    ASSERT_EQ(chown(device.c_str(), 0, getgrnam("dialout")->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    const RunResult r = clirun::Run("/usr/bin/setpriv",
                                    {"--reuid=nobody", "--regid=nogroup", "--clear-groups", host, "--module", module,
                                     "--port", device, "read", "hr:0"},
                                    dir_); // the shell opens the output files before setpriv
    unlink(device.c_str());
    std::filesystem::remove_all(tools);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, "mbhost: cannot open " + device +
                         ": Permission denied; the device belongs to group 'dialout': add yourself with sudo usermod "
                         "-aG dialout $USER and log in again\n");
}

// A table taller than the terminal is cut to its height, so that it can
// still be redrawn in place: one header on the screen, never a second.
TEST_F(MbhostFeatures, PollCutsATableTallerThanTheTerminal) {
    if (*TMUX_PATH == '\0')
        GTEST_SKIP() << "tmux is not installed";
    StartSim();
    const std::string tags = File("tags.txt", "hr:0 30\n");
    TmuxPane pane(dir_, "mbhost-cut-");
    // Polled until the pane goes, so the screen holds the table alone.
    ASSERT_TRUE(pane.Start(HostArgs("--interval 50 poll " + tags), "", 100, 12));
    const std::string last = pane.WaitFor("  round 3  ");
    EXPECT_NE(last.find("more lines; a taller terminal shows them"), std::string::npos) << last;
    EXPECT_EQ(last.find("poll "), last.rfind("poll ")) << last;
}

} // namespace
