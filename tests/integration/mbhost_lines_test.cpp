// mbhost where a line misbehaves as lines in the field do: an adapter pulled
// and plugged in again while `poll` runs (a pseudo-terminal that socat makes
// under a fixed name, which vanishes and comes back), a stall that outlasts
// poll's interval, a scan that finds its station early on, and a name server
// that never answers a TCP line's lookup.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

using clirun::RunResult;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

int64_t EpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "2027-01-04T14:22:27.406Z" in ms since the epoch, or -1.
int64_t IsoMs(const std::string &text) {
    tm t{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7) {
        return -1;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// What `poll --json` said of one round: when it began, whether its one
// block read, the block's error, and the rounds skipped so far.
struct Round {
    int64_t AtMs = -1;
    bool Ok = false;
    std::string Error;
    long Skipped = -1;
};

std::string FieldAfter(const std::string &line, const std::string &key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + key.size();
    const size_t to = line[from] == '"' ? line.find('"', from + 1) + 1 : line.find_first_of(",}]", from);
    return line.substr(from, to - from);
}

std::vector<Round> Rounds(const std::string &out) {
    std::vector<Round> rounds;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"round\":") == std::string::npos) {
            continue;
        }
        Round r;
        const std::string time = FieldAfter(line, "\"time\":");
        r.AtMs = IsoMs(time.size() > 2 ? time.substr(1, time.size() - 2) : "");
        r.Error = FieldAfter(line, "\"error\":");
        r.Ok = r.Error == "null";
        r.Skipped = std::stol("0" + FieldAfter(line, "\"skipped\":"));
        rounds.push_back(r);
    }
    return rounds;
}

// socat joining a pseudo-terminal of its own, under the name `link`, to
// mbsim's line: the adapter. Stopped, the terminal and the name vanish.
class Adapter {
public:
    ~Adapter() { Pull(); }
    bool Plug(const std::string &link, const std::string &line) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string a = "pty,link=" + link + ",raw,echo=0";
            const std::string b = line + ",raw,echo=0";
            execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (lstat(link.c_str(), &st) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Pull() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

class MbhostLines : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        sim_.Stop();
        peers::RemoveTree(dir_);
    }

    void StartSim(const std::vector<std::string> &more) {
        std::vector<std::string> args{"--init", "index"};
        args.insert(args.end(), more.begin(), more.end());
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
    }

    RunResult Host(const std::string &port, const std::string &args) {
        std::vector<std::string> argv{"--module", MBRTU_MODULE_PATH, "--port", port, "--parity", "N"};
        const std::vector<std::string> rest = clirun::Words(args);
        argv.insert(argv.end(), rest.begin(), rest.end());
        return clirun::Run(MBHOST_PATH, argv, dir_);
    }

    std::string File(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
    peers::SimProcess sim_;
};

// The adapter goes away for a while and comes back under the same name:
// while it is gone every round fails at once with the device named and the
// reason; once it is back, poll opens it again within two rounds.
TEST_F(MbhostLines, PollOpensAPulledAdapterAgainWhenItComesBack) {
    StartSim({"--station", "1"});
    const std::string link = dir_ + "/ttyUSB-adapter";
    Adapter adapter;
    ASSERT_TRUE(adapter.Plug(link, sim_.Path()));
    const std::string tags = File("tags.txt", "hr:1\n");
    RunResult r;
    std::thread poll([&] { r = Host(link, "--json --interval 100 --count 30 poll " + tags); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    adapter.Pull();
    const int64_t goneMs = EpochMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const bool back = adapter.Plug(link, sim_.Path());
    const int64_t backMs = EpochMs();
    poll.join();
    ASSERT_TRUE(back);
    EXPECT_EQ(r.status, kExitFailed) << r.err;
    const std::vector<Round> rounds = Rounds(r.out);
    ASSERT_EQ(rounds.size(), 30u) << r.out;
    int failedWhileGone = 0;
    size_t firstAfter = rounds.size();
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Round &x = rounds[i];
        if (x.AtMs < goneMs) {
            EXPECT_TRUE(x.Ok) << "round " << i + 1 << ": " << x.Error;
        } else if (x.AtMs < backMs) {
            ASSERT_FALSE(x.Ok) << "round " << i + 1;
            ++failedWhileGone;
            // The device by name, and why: hung up, or gone and not there.
            EXPECT_EQ(x.Error.find("\"" + link), 0u) << x.Error;
            const bool named =
                x.Error.find("hung up") != std::string::npos || x.Error.find("Input/output error") != std::string::npos;
            EXPECT_TRUE(named) << x.Error;
            EXPECT_EQ(x.Error.find("the driver sent nothing"), std::string::npos) << x.Error;
        } else if (firstAfter == rounds.size()) {
            firstAfter = i;
        }
    }
    EXPECT_GE(failedWhileGone, 4) << r.out;
    ASSERT_LT(firstAfter + 2, rounds.size()) << r.out;
    // Within two rounds of its return, and good from then on.
    const size_t recovered = rounds[firstAfter].Ok ? firstAfter : firstAfter + 1;
    for (size_t i = recovered; i < rounds.size(); ++i) {
        EXPECT_TRUE(rounds[i].Ok) << "round " << i + 1 << " (back before round " << firstAfter + 1
                                  << "): " << rounds[i].Error;
    }
}

// One answer comes 700 ms late in rounds of 100 ms: the rounds whose starts
// passed meanwhile are skipped and counted, not made up back to back.
TEST_F(MbhostLines, PollSkipsTheRoundsAStallMissed) {
    StartSim({"--station", "1", "--fault", "late:at=3:700"});
    const RunResult r =
        Host(sim_.Path(), "--json --timeout 1500 --interval 100 --count 6 poll " + File("tags.txt", "hr:1\n"));
    EXPECT_EQ(r.status, kExitOk) << r.err;
    const std::vector<Round> rounds = Rounds(r.out);
    ASSERT_EQ(rounds.size(), 6u) << r.out;
    EXPECT_EQ(rounds[2].Skipped, 0) << r.out;
    EXPECT_GE(rounds[3].Skipped, 5) << r.out; // the starts within the 700 ms
    for (size_t i = 4; i < rounds.size(); ++i) {
        EXPECT_EQ(rounds[i].Skipped, rounds[3].Skipped) << r.out;
        EXPECT_GE(rounds[i].AtMs - rounds[i - 1].AtMs, 50) << r.out; // on the schedule, not at once
    }
    EXPECT_NE(r.out.find("\"summary\":true,\"rounds\":6,\"skipped\":" + std::to_string(rounds[5].Skipped)),
              std::string::npos)
        << r.out;
}

// The scan ends right after the station it finds, unless --all asks for
// every one.
TEST_F(MbhostLines, ScanStopsAtTheFirstStationUnlessAll) {
    StartSim({"--station", "17,30"});
    const std::string line = sim_.Path();
    const RunResult first = Host(line, "scan --timeout 20");
    EXPECT_EQ(first.status, kExitOk) << first.err;
    EXPECT_EQ(first.out.find("station  17  9600 8N1   answered\n1 station found: 17 (17 probes in "), 0u) << first.out;
    EXPECT_NE(first.out.find("; stopped at the first, --all goes on)\n"), std::string::npos) << first.out;
    const RunResult all = Host(line, "scan 1-40 --all --timeout 20");
    EXPECT_EQ(all.status, kExitOk) << all.err;
    EXPECT_NE(all.out.find("2 stations found: 17, 30 (40 probes in "), std::string::npos) << all.out;
    const RunResult settings = Host(line, "scan 17 --bauds 9600,19200 --parities N,E --timeout 20");
    EXPECT_NE(settings.out.find("1 station found: 17 at 9600 8N1 (1 probe in "), std::string::npos) << settings.out;
}

// A name server that takes queries and never answers, in a network and
// mount namespace of the test's own (root and unshare needed): the name
// lookup of a TCP line ends with --connect-timeout, as the connect does,
// instead of the resolver's own time-outs and tries.
TEST_F(MbhostLines, TcpNameLookupEndsWithTheConnectTimeOut) {
    if (geteuid() != 0 || std::system("unshare -mn ip link set lo up 2>/dev/null") != 0 ||
        std::system("command -v socat >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, unshare, ip and socat";
    }
    const std::string resolv = File("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    const std::string script = File("lookup.sh",
                                    "ip link set lo up\n"
                                    "mount --bind \"$1\" /etc/resolv.conf\n"
                                    "socat -u UDP-RECV:53,bind=127.0.0.1 /dev/null & sink=$!\n"
                                    "sleep 0.2\n"
                                    "\"$2\" --module \"$3\" --port tcp://plc-gateway.example:4001 "
                                    "--connect-timeout 300 read hr:1\n"
                                    "status=$?\n"
                                    "kill $sink\n"
                                    "exit $status\n");
    const RunResult r = clirun::Run("unshare", {"-mn", "sh", script, resolv, MBHOST_PATH, MBRTU_MODULE_PATH}, dir_);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot connect to tcp plc-gateway.example:4001: the name lookup took more than 300 ms "
                         "(--connect-timeout)"),
              std::string::npos)
        << r.err;
}

} // namespace
