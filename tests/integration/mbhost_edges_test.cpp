// mbhost around the edges, where data could be lost or files left behind:
// the CSV log and the standard output on a full file system or device, a
// CSV file that exists already or is a symbolic link, and the private map
// directory of plain addresses when a signal ends the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

namespace fs = std::filesystem;
using clirun::RunResult;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class MbhostEdges : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        sim_.Stop();
        peers::RemoveTree(dir_);
    }

    void StartSim() {
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, {"--init", "index"}, &error)) << error;
    }

    std::vector<std::string> HostArgs(const std::string &line, const std::string &args,
                                      const std::string &host = MBHOST_PATH) {
        std::vector<std::string> argv{host, "--module", MBRTU_MODULE_PATH, "--port", line, "--parity", "N"};
        for (const std::string &w : clirun::Words(args)) {
            argv.push_back(w);
        }
        return argv;
    }

    // mbhost on mbsim's line through `sh -c SCRIPT`, where "$@" is mbhost
    // and its arguments.
    RunResult Shell(const std::string &script, const std::string &args) {
        std::vector<std::string> argv{"-c", script};
        const std::vector<std::string> host = HostArgs(sim_.Path(), args);
        argv.insert(argv.end(), host.begin(), host.end());
        return clirun::Run("/bin/sh", argv, dir_);
    }
    RunResult Host(const std::string &args) { return Shell("exec \"$0\" \"$@\"", args); }

    std::string File(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
    peers::SimProcess sim_;
};

std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A file size limit (the full disk of a small file system) ends the poll
// with the file's name, the reason and status 1, and every row in the file
// is whole. Before, SIGXFSZ ended the run with the last row cut mid-field
// (and a full disk, with status 0 and no word).
TEST_F(MbhostEdges, CsvPastTheFileSizeLimitEndsThePollWithWholeRows) {
    StartSim();
    const std::string csv = dir_ + "/log.csv";
    const std::string tags = File("tags.txt", "hr:1000 10\n");
    const RunResult r = Shell("ulimit -f 4 && exec \"$0\" \"$@\" >/dev/null",
                              "--interval 0 --count 500 --csv " + csv + " poll " + tags);
    EXPECT_EQ(r.status, kExitFailed) << r.err;
    EXPECT_NE(r.err.find("cannot write the CSV log " + csv + ": File too large"), std::string::npos) << r.err;
    const std::string log = clirun::ReadFile(csv);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    const std::vector<std::string> lines = LinesOf(log);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_LT(lines.size(), 500u);
    const std::regex row(R"(\d{4}-\d\d-\d\dT[0-9:.]{12}Z,1000,1001,1002,1003,1004,1005,1006,1007,1008,1009)");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << i << ": " << lines[i];
    }
    EXPECT_NE(r.err.find("(" + std::to_string(lines.size() - 1) + " rows written, each whole)"), std::string::npos)
        << r.err;
}

// A result that never reached its file is no success.
TEST_F(MbhostEdges, AFullDeviceEndsTheCommandWithTheReason) {
    StartSim();
    const std::string tags = File("tags.txt", "hr:1\n");
    const std::string existing = File("old.csv", "time,hr:1\nkept\n");
    const std::string target = dir_ + "/elsewhere.csv";
    fs::create_symlink(target, dir_ + "/link.csv");
    struct Case {
        const char *script;
        std::string args;
        int status;
        std::string has;
    };
    const std::string toFull = "exec \"$0\" \"$@\" >/dev/full";
    const std::string plain = "exec \"$0\" \"$@\"";
    const Case cases[] = {
        {toFull.c_str(), "read hr:1", kExitFailed, "cannot write the standard output: No space left on device"},
        {toFull.c_str(), "--json read hr:1 3", kExitFailed, "cannot write the standard output: No space left"},
        {toFull.c_str(), "--json --count 3 --interval 0 poll " + tags, kExitFailed,
         "poll: cannot write the standard output: No space left on device"},
        {plain.c_str(), "--count 2 --interval 0 --append --csv /dev/full poll " + tags, kExitFailed,
         "cannot write the CSV log /dev/full: No space left on device"},
        {plain.c_str(), "--count 1 --csv " + existing + " poll " + tags, kExitUsage,
         "the CSV log " + existing + " exists already; name a new file, or add --append"},
        {plain.c_str(), "--count 1 --csv " + dir_ + "/link.csv poll " + tags, kExitUsage, "exists already"},
        {plain.c_str(), "--count 1 --append --csv " + dir_ + "/link.csv poll " + tags, kExitUsage,
         "is a symbolic link; name the file itself"},
    };
    for (const Case &c : cases) {
        const RunResult r = Shell(c.script, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.has), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_EQ(clirun::ReadFile(existing), "time,hr:1\nkept\n");
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    // --append adds rows and no second header.
    const RunResult r = Host("--count 2 --interval 0 --append --csv " + existing + " poll " + tags);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = LinesOf(clirun::ReadFile(existing));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "kept");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d{4}-.*Z,1)"))) << lines[3];
}

// A tag file is held to the checks of read, and its bytes are shown with the
// control characters escaped.
TEST_F(MbhostEdges, PollRefusesTheTagsReadRefusesAndEscapesControls) {
    struct Case {
        std::string tags;
        std::string has;
    };
    const Case cases[] = {
        {"hr:65535 2\n", "tags.txt:1: hr:65535 with 2 reaches past hr:65535, the last address of the table"},
        {"hr:65535 1 u32\n", "hr:65535 with 1 32-bit values reaches past hr:65535"},
        {"hr:1\x1b[2J\n", "in 'hr:1\\x1B[2J': '1\\x1B[2J' is not an address"},
        {"hr:1 2 \x07\n", "not '\\x07'"},
    };
    for (const Case &c : cases) {
        const RunResult r = clirun::Run(MBHOST_PATH, {"--dry-run", "poll", File("tags.txt", c.tags)}, dir_);
        EXPECT_EQ(r.status, kExitUsage) << c.tags;
        EXPECT_NE(r.err.find(c.has), std::string::npos) << c.tags << "\n" << r.err;
        EXPECT_EQ(r.err.find_first_of("\x07\x1b"), std::string::npos) << r.err;
    }
}

// A copy of mbhost in a directory of its own, with `plainMap` as the copy
// of its own map beside it ("" for none): the map that mbhost then writes
// for plain addresses, or the one it finds.
std::string HostCopy(const std::string &dir, const std::string &plainMap) {
    fs::create_directories(dir + "/mbhost-plain");
    const std::string host = dir + "/mbhost";
    fs::copy_file(MBHOST_PATH, host, fs::copy_options::overwrite_existing);
    if (!plainMap.empty()) {
        std::ofstream(dir + "/mbhost-plain/ModbusRegMap.xml", std::ios::binary) << plainMap;
    }
    return host;
}

// Starts `argv` with TMPDIR set; its process id.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &tmp) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool HoldsAnything(const std::string &dir) { return !fs::is_empty(dir); }

// Without the copy of mbhost's map beside it, the private map of plain
// addresses lives in a directory of the temporary directory (the copy of
// mbhost here has none). read, write and poll remove it once the module has read it;
// scan opens the connection again and again, so it keeps it, and a signal
// that ends the run takes it away (scan ends by itself on Ctrl-C and
// SIGTERM, poll too). The copy of a map of another name goes once PLC_Init
// has read it. Before, every one of these left its directory.
TEST_F(MbhostEdges, ASignalLeavesNoMapDirectoryBehind) {
    peers::PtyPair silent;
    std::string error;
    ASSERT_TRUE(peers::OpenPtyPair(silent, &error)) << error;
    const std::string tags = File("tags.txt", "hr:1\n");
    const std::string plant = File("plant.xml", clirun::ReadFile(MBRTU_SAMPLE_MAP)); // copied for the driver
    const std::string host = HostCopy(dir_ + "/bin", "");
    struct Case {
        int signal;
        std::string args;
        bool keeps; // the directory stays while the command runs
    };
    const Case cases[] = {
        {SIGHUP, "scan 1-3", true},
        {SIGPIPE, "scan 1-3", true},
        {SIGTERM, "read hr:1", false},
        {SIGINT, "read hr:1", false},
        {SIGHUP, "write hr:1 5", false},
        {SIGPIPE, "read hr:1", false},
        {SIGHUP, "poll " + tags, false},
        {SIGPIPE, "poll " + tags, false},
        {SIGTERM, "--map " + plant + " --plc GenericModbus read W:D1", false},
    };
    for (const Case &c : cases) {
        const std::string tmp = dir_ + "/tmp" + std::to_string(&c - cases);
        fs::create_directory(tmp);
        const pid_t pid = Spawn(HostArgs(silent.path, "--timeout 20000 --retries 1 " + c.args, host), tmp);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 500 && c.keeps && !HoldsAnything(tmp); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // on the line by now
        EXPECT_EQ(HoldsAnything(tmp), c.keeps) << c.args << " while it runs";
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.args << ": " << status;
        EXPECT_FALSE(HoldsAnything(tmp)) << c.args << " with signal " << c.signal << " left "
                                         << fs::directory_iterator(tmp)->path();
    }
    peers::ClosePtyPair(silent);
}

// mbhost takes the copy of its own map that ships beside it only while its
// bytes are the map it would write: no directory is made then, and a copy
// that differs, a device in its place, or none has it write its own, which
// reads as before.
TEST_F(MbhostEdges, PlainAddressesUseTheShippedMapOnlyWhenItIsMbhostsOwn) {
    StartSim();
    peers::PtyPair silent;
    std::string error;
    ASSERT_TRUE(peers::OpenPtyPair(silent, &error)) << error;
    struct Case {
        const char *what;
        std::string host;
        bool writes; // a map directory while scan runs
    };
    const Case cases[] = {
        {"the build's own copy", MBHOST_PATH, false},
        {"a copy that differs", HostCopy(dir_ + "/other", "<ModbusRegMap/>\n"), true},
        {"no copy", HostCopy(dir_ + "/none", ""), true},
        {"a device in its place", HostCopy(dir_ + "/device", ""), true}, // read to no end, were it read
    };
    fs::create_symlink("/dev/zero", dir_ + "/device/mbhost-plain/ModbusRegMap.xml");
    for (const Case &c : cases) {
        const std::string tmp = dir_ + "/tmp" + std::to_string(&c - cases);
        fs::create_directory(tmp);
        const pid_t pid = Spawn(HostArgs(silent.path, "--timeout 20000 --retries 1 scan 1-3", c.host), tmp);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 50 && !HoldsAnything(tmp); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(HoldsAnything(tmp), c.writes) << c.what;
        kill(pid, SIGHUP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(HoldsAnything(tmp)) << c.what;
        std::vector<std::string> args = HostArgs(sim_.Path(), "read hr:7", c.host);
        args.erase(args.begin());
        const RunResult r = clirun::Run(c.host, args, dir_);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.out.find("hr:7"), std::string::npos) << c.what << ": " << r.out;
    }
    peers::ClosePtyPair(silent);
}

} // namespace
