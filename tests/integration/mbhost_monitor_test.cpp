// mbhost monitor on a bus that another master drives: libmodbus's master
// (tests/tools/modbus_poller) polls mbsim's stations 1, 2 and 3 through the
// tee of tests/tools/line_tee.py, with answers garbled, refused and left out
// by mbsim's fault injection, and mbhost listens on the tee's third end.
// Every exchange the master logged must be on the monitor's lines, in
// order and with the same outcome, no frame split or merged (no stray
// frame), the statistics as the master counts them, and the monitor must
// send nothing. scripts/monitor-bus.sh runs the same for a minute.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

// A child process with stdout in a file, stderr in another.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::string &out) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            const int err = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            std::vector<char *> args;
            for (const std::string &a : argv) {
                args.push_back(const_cast<char *>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { Stop(SIGKILL); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    int Stop(int signal) {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits up to five seconds for `text` in the file.
bool WaitForText(const std::string &path, const std::string &text) {
    for (int i = 0; i < 250; ++i) {
        if (clirun::ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A monitor line as the master logs it: "@1 03 -> exception 02" from
// "12:00:00.000 @1 03 read holding registers hr:100 x4 -> exception 02 (illegal data address) (2.1 ms)".
std::string AsMasterLogs(const std::string &line) {
    static const std::regex kLine(R"(^\S+ (@\d+ [0-9A-F]{2}) .*? -> (.*?)( \([0-9.]+ ms\))?$)");
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
        return "";
    }
    std::string result = m[2];
    result = std::regex_replace(result, std::regex(R"(^(exception [0-9A-F]{2}) \(.*\)$)"), "$1");
    result = std::regex_replace(result, std::regex(R"(^crc-error:.*$)"), "crc-error");
    return std::string(m[1]) + " -> " + result;
}

// Per station: requests answers exceptions crc-errors no-answer, as the
// monitor's table prints them, from the master's log.
std::map<int, std::string> CountsOf(const std::vector<std::string> &master) {
    std::map<int, std::vector<int>> counts;
    for (const std::string &line : master) {
        std::vector<int> &c = counts[std::stoi(line.substr(1))];
        c.resize(5);
        const std::string result = line.substr(line.find("-> ") + 3);
        ++c[0];
        c[1] += result.rfind("answer", 0) == 0 || result.rfind("exception", 0) == 0;
        c[2] += result.rfind("exception", 0) == 0;
        c[3] += result == "crc-error";
        c[4] += result == "no-answer";
    }
    std::map<int, std::string> text;
    for (const auto &entry : counts) {
        for (int v : entry.second) {
            text[entry.first] += (text[entry.first].empty() ? "" : " ") + std::to_string(v);
        }
    }
    return text;
}

std::map<int, std::string> CountsShown(const std::vector<std::string> &lines) {
    std::map<int, std::string> text;
    static const std::regex kRow(R"(^(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+.*$)");
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, kRow)) {
            text[std::stoi(m[1])] = std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[4]) + " " +
                                    std::string(m[5]) + " " + std::string(m[6]);
        }
    }
    return text;
}

struct BusRun {
    std::vector<std::string> master;  // the master's log
    std::vector<std::string> monitor; // what the monitor printed
    std::string tee;                  // the tee's closing line
};

BusRun RunBus(int baud, int exchanges, const std::vector<std::string> &monitorOptions) {
    BusRun run;
    const std::string dir = peers::MakeTempDir();
    Child tee({"python3", LINE_TEE_PATH}, dir + "/tee.txt");
    std::vector<std::string> ends;
    for (int i = 0; i < 100 && ends.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ends = Lines(clirun::ReadFile(dir + "/tee.txt"));
    }
    if (ends.size() < 3) {
        ADD_FAILURE() << "the tee gave no pseudo-terminals";
        return run;
    }
    const std::string rate = std::to_string(baud);
    Child sim({MBSIM_PATH, "--device", ends[1], "--station", "1,2,3", "--init", "index", "--pace", "--baud", rate,
               "--fault", "crc:every=7", "--fault", "exception:every=11:2", "--fault", "silence:every=13"},
              dir + "/sim.txt");
    std::vector<std::string> monitorArgs = {MBHOST_PATH, "monitor", "--port", ends[2], "--baud", rate, "--parity", "N"};
    monitorArgs.insert(monitorArgs.end(), monitorOptions.begin(), monitorOptions.end());
    Child monitor(monitorArgs, dir + "/monitor.txt");
    EXPECT_TRUE(WaitForText(dir + "/sim.txt", ends[1])) << "mbsim did not open its end";
    EXPECT_TRUE(WaitForText(dir + "/monitor.txt.err", "-- monitoring ")) << "the monitor did not start";
    const clirun::RunResult master =
        clirun::Run(MODBUS_POLLER_PATH, {ends[0], rate, "1,2,3", std::to_string(exchanges), "100"}, dir);
    EXPECT_EQ(master.status, 0) << master.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(monitor.Stop(SIGINT), 0);
    sim.Stop(SIGTERM);
    tee.Stop(SIGTERM);
    run.master = Lines(master.out);
    run.monitor = Lines(clirun::ReadFile(dir + "/monitor.txt"));
    const std::vector<std::string> teeLines = Lines(clirun::ReadFile(dir + "/tee.txt"));
    run.tee = teeLines.empty() ? "" : teeLines.back();
    peers::RemoveTree(dir);
    return run;
}

TEST(MbhostMonitor, ShowsEveryExchangeOfAnotherMasterWithItsFaults) {
    for (const int baud : {115200, 9600}) {
        const BusRun run = RunBus(baud, baud == 9600 ? 45 : 90, {});
        ASSERT_EQ(run.master.size(), static_cast<size_t>(baud == 9600 ? 45 : 90)) << baud;
        std::vector<std::string> shown;
        int stray = 0;
        for (const std::string &line : run.monitor) {
            if (!AsMasterLogs(line).empty()) {
                shown.push_back(AsMasterLogs(line));
            }
            stray += line.find(" stray frame ") != std::string::npos;
        }
        std::string heard;
        for (const std::string &line : run.monitor) {
            heard += line + "\n";
        }
        EXPECT_EQ(shown, run.master) << baud << ", the monitor printed:\n" << heard;
        EXPECT_EQ(stray, 0) << baud;
        EXPECT_EQ(CountsShown(run.monitor), CountsOf(run.master)) << baud;
        EXPECT_EQ(run.tee, "monitor sent 0 bytes, 0 bytes not taken") << baud;
        // The faults came: the comparison is not of clean answers alone.
        int faults = 0;
        for (const std::string &line : run.master) {
            faults += line.find("-> answer") == std::string::npos;
        }
        EXPECT_GE(faults, 10) << baud;
    }
}

// --json, with the tags of a map's PLC type named beside the addresses.
TEST(MbhostMonitor, JsonCarriesTheExchangesAndTheStatistics) {
    const std::string csvDir = peers::MakeTempDir();
    const std::string csv = csvDir + "/exchanges.csv";
    const BusRun run = RunBus(
        115200, 30,
        {"--json", "--csv", csv, "--module", MBRTU_MODULE_PATH, "--map", MBRTU_SAMPLE_MAP, "--plc", "GenericModbus"});
    const std::vector<std::string> rows = Lines(clirun::ReadFile(csv));
    peers::RemoveTree(csvDir);
    ASSERT_EQ(rows.size(), 31u); // the header and one row per exchange
    EXPECT_EQ(rows[0], "time,result,station,function,table,address,count,exception,response_ms,values,request,answer");
    EXPECT_NE(rows[1].find(",answer,1,3,hr,100,4,,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(",100 101 102 103,01 03 00 64 00 04 05 D6,01 03 08 00 64"), std::string::npos) << rows[1];
    int exchanges = 0;
    int exceptions = 0;
    int stations = 0;
    for (const std::string &line : run.monitor) {
        exchanges += line.find("{\"record\":\"exchange\"") == 0;
        exceptions += line.find("\"result\":\"exception\"") != std::string::npos &&
                      line.find("\"exception\":2,") != std::string::npos;
        stations += line.find("{\"record\":\"station\"") == 0;
    }
    int masterExceptions = 0;
    for (const std::string &line : run.master) {
        masterExceptions += line.find("-> exception 02") != std::string::npos;
    }
    EXPECT_EQ(exchanges, 30);
    EXPECT_EQ(exceptions, masterExceptions);
    EXPECT_GE(masterExceptions, 1);
    EXPECT_EQ(stations, 3);
    ASSERT_FALSE(run.monitor.empty());
    EXPECT_NE(run.monitor[0].find(R"("result":"answer","station":1,"function":3,"table":"hr","address":100,)"
                                  R"("count":4,"tag":"W:D100","values":[100,101,102,103])"),
              std::string::npos)
        << run.monitor[0];
}

// Over TCP, as a device server forwards the line it hears: a request and
// its answer in two writes, then the server closes, which ends the run with
// the statistics and exit status 1.
TEST(MbhostMonitor, ListensOverTcpUntilTheServerCloses) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::thread server([listener]() {
        const int c = accept(listener, nullptr, nullptr);
        const uint8_t request[] = {0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x85, 0xD4};
        const uint8_t answer[] = {0x01, 0x03, 0x04, 0x00, 0x64, 0x00, 0x65, 0x7B, 0xC7};
        EXPECT_EQ(send(c, request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(send(c, answer, sizeof answer, 0), static_cast<ssize_t>(sizeof answer));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(c);
    });
    const std::string dir = peers::MakeTempDir();
    const clirun::RunResult r =
        clirun::Run(MBHOST_PATH, {"monitor", "--port", "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))}, dir);
    server.join();
    close(listener);
    peers::RemoveTree(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("@1 03 read holding registers hr:100 x2 -> answer: 100 101 ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 frames, 0 stray"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("went away"), std::string::npos) << r.err;
}

} // namespace
