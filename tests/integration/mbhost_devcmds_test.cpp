// mbhost's own requests (ident, id, diag, raw) and --station 255, run as a
// user runs them on pseudo-terminal lines: against mbsim, whose identity
// objects come from its --ident options and whose counters are known;
// against a silent station, within its time-outs; and against pymodbus's
// RTU server, a peer we did not write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

using clirun::RunResult;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Arguments refused as wrong give 2; a request that was sent and got an exception or no answer
// gives 1.
constexpr int kExitUsage = 2;

// One mbhost run and what it must give. The pointers own nothing, so text built at run time has to
// live in a variable that outlasts the table.
struct Case {
    const char *args;
    int status;
    const char *out; // a part of standard output, or ""
    const char *err; // a part of standard error, or ""
};

// Gives each test its own scratch directory and one peer process. A peer has to be started before
// Host is called, because Host takes the port from peer_.Path().
class MbhostDevice : public ::testing::Test {
protected:
    void SetUp() override { dir_ = peers::MakeTempDir(); }
    void TearDown() override {
        // Does nothing when the test started no peer. The peer's log directory is its own and goes
        // with Stop; dir_ is only the one handed to the command runs.
        peer_.Stop();
        peers::RemoveTree(dir_);
    }

    // A test may call this again for a second peer, but only after peer_.Stop().
    void StartPeer(const std::string &binary, const std::vector<std::string> &args) {
        std::string error;
        ASSERT_TRUE(peer_.Start(binary, args, &error)) << error;
    }

    // Station 1 and 255; objects that take two answers in the extended category.
    void StartSim() {
        // The two long objects cannot share an answer: with 2 bytes of id and length each they
        // take 202 and 102 bytes, and with the 7 bytes ahead of them that makes 311, past the 253
        // bytes a Modbus PDU may hold.
        StartPeer(MBSIM_PATH, {"--init", "index", "--station", "1,255", "--ident", "4=Pump", "--ident",
                               "0x80=" + std::string(200, 'x'), "--ident", "0x81=" + std::string(100, 'y')});
    }

    // The fixed options come first and the words of `args` after them, so `args` may start with a
    // further option such as --echo before the command.
    RunResult Host(const std::string &args) {
        std::vector<std::string> argv{"--module", MBRTU_MODULE_PATH, "--port", peer_.Path(), "--parity", "N"};
        const std::vector<std::string> rest = clirun::Words(args);
        argv.insert(argv.end(), rest.begin(), rest.end());
        return clirun::Run(MBHOST_PATH, argv, dir_);
    }

    // Runs the cases in order against the same peer, so what one case writes is there for the
    // next. EXPECT rather than ASSERT lets the remaining cases run after a failure, and the trace
    // names the one that failed.
    void ExpectCases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.args);
            const RunResult r = Host(c.args);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            // Searching for "" finds it at position 0, so an empty field accepts whatever was
            // printed.
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }

    std::string dir_;
    peers::SimProcess peer_;
};

TEST_F(MbhostDevice, EachCommandReturnsWhatMbsimHolds) {
    StartSim();
    // Kept in a variable because the table stores only its c_str(); a temporary would be gone
    // before ExpectCases reads it.
    const std::string ext = std::string("0x80 object               ") + std::string(200, 'x') + "\n";
    // The expected bytes can be worked out from the options in StartSim. The server ID data is 01,
    // FF for running and the five letters of mbsim, 7 bytes. Registers hold their own address, so
    // reading two from 0007 gives 00 07 00 08. The conformity level 0x83 is 131 in JSON, and an
    // exception sets the top bit of the function, 07 becoming 87.
    const std::vector<Case> cases = {
        {"ident", kExitOk,
         "conformity level 0x83 (extended identification, stream and individual access)\n"
         "0x00 VendorName           mbsim\n0x01 ProductCode          MBSIM\n",
         ""},
        {"ident", kExitOk, "0x04 ProductName          Pump\n", ""},
        {"ident", kExitOk, ext.c_str(), ""},
        {"ident --object 4", kExitOk, "0x04 ProductName          Pump\n", ""},
        {"ident --object 9", kExitFailed, "",
         "ident failed: station 1 answered exception 02 (illegal data address) to function 2B"},
        {"ident --station 255 --object 4 --json", kExitOk,
         "{\"command\":\"ident\",\"station\":255,\"ok\":true,\"conformity\":131,\"objects\":[{\"id\":4,\"name\":"
         "\"ProductName\",\"value\":\"Pump\",\"hex\":\"50 75 6D 70\"}]}\n",
         ""},
        {"id", kExitOk, "data (7 bytes)    01 FF 6D 62 73 69 6D\nserver ID          0x01\nrun indicator      ON\n", ""},
        {"id --station 255", kExitOk, "server ID          0xFF\n", ""},
        {"diag query 0x1234 7", kExitOk, "query (0, return query data)                     12 34 00 07\n", ""},
        {"diag register", kExitOk, "register (2, diagnostic register)                0\n", ""},
        {"diag 99", kExitFailed, "", "station 1 answered exception 01 (illegal function) to function 08"},
        // Raw frames: the request as typed, the answer as it came (CRC included), decoded.
        {"raw 01 03 0007 0002", kExitOk,
         "answer 01 03 04 00 07 00 08 4A 34\n  read, 4 bytes of data\n  hr:7             7 (0x0007)\n"
         "  hr:8             8 (0x0008)\n",
         ""},
        {"raw 0x01 0x2B 0x0E 0x04 0x04", kExitOk, "answer 01 2B 0E 04 83 00 00 01 04 04 50 75 6D 70 08 01\n", ""},
        {"raw FF11", kExitOk, "  server ID FF, run indicator ON, additional data: mbsim\n", ""},
        {"raw 01 07", kExitFailed, "answer 01 87 01 82 30\n  exception 01 (illegal function) to function 07\n",
         "raw request failed: station 1 answered exception 01 (illegal function) to function 07"},
        {"raw 00 06 0001 0003", kExitOk, "broadcast sent", ""},
        // --station 255 for the module's reads and writes.
        {"write hr:5 77 --station 255", kExitOk, "", ""},
        {"read hr:5 --station 255", kExitOk, "hr:5             77 (0x004D)\n", ""},
        {"read hr:5", kExitOk, "hr:5             5 (0x0005)\n", ""},
    };
    // Order matters for the last three cases: 77 is written to hr:5 of station 255 and read back
    // there, while station 1 still holds 5, which shows that the stations have separate tables.
    // The broadcast before them addresses register 1, so it does not disturb hr:5.
    ExpectCases(cases);
}

TEST_F(MbhostDevice, IdentStreamsOverSeveralAnswers) {
    StartSim();
    const RunResult r = Host("ident --trace");
    ASSERT_EQ(r.status, kExitOk) << r.err;
    // Basic, regular, and the extended category in two answers.
    std::vector<std::string> sent;
    // Picks the 7-byte requests out of the trace on standard error. The marker is 8 characters
    // long, and the 14 after it are the first five bytes, "01 2B 0E 01 00": station, function, MEI
    // type, category and first object. The two CRC bytes are left out.
    for (size_t at = r.err.find("TX   7: "); at != std::string::npos; at = r.err.find("TX   7: ", at + 1)) {
        sent.push_back(r.err.substr(at + 8, 14));
    }
    // The last byte is the object to start from. Category 03 is asked twice, from 80 and then from
    // 81, because the first answer has no room for the second object.
    EXPECT_EQ(sent, (std::vector<std::string>{"01 2B 0E 01 00", "01 2B 0E 02 03", "01 2B 0E 03 80", "01 2B 0E 03 81"}));
    // Object 0x81 comes only with the fourth answer, so finding it whole shows that the answers
    // were joined.
    EXPECT_NE(r.out.find("0x81 object               " + std::string(100, 'y') + "\n"), std::string::npos) << r.out;
}

TEST_F(MbhostDevice, CountersCountTheLine) {
    StartSim();
    // Sets the counters to zero, so the values below depend only on the requests that follow.
    // Another request added in between would change them.
    ASSERT_EQ(Host("diag clear").status, kExitOk);
    EXPECT_EQ(Host("raw 01 07").status, kExitFailed);       // an exception
    EXPECT_EQ(Host("raw 00 06 0001 0003").status, kExitOk); // a broadcast, not answered
    const RunResult r = Host("diag counters --json");
    ASSERT_EQ(r.status, kExitOk) << r.err;
    // Reading the counters counts too. Counter 11 gives 3: the exception, the broadcast and the
    // query itself. Counter 14 gives 6, which fits subfunctions 11 to 14 being asked in turn, 2 +
    // 4. Only the raw 07 request raised an exception and only the broadcast went unanswered, hence
    // 1 and 1. The data is the same value as two bytes, high byte first.
    for (const char *line : {"\"sub\":11,\"name\":\"bus-messages\",\"data\":\"00 03\",\"value\":3}",
                             "\"sub\":13,\"name\":\"exceptions\",\"data\":\"00 01\",\"value\":1}",
                             "\"sub\":14,\"name\":\"server-messages\",\"data\":\"00 06\",\"value\":6}",
                             "\"sub\":15,\"name\":\"no-response\",\"data\":\"00 01\",\"value\":1}"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Listen only mode: nothing answered, not even the restart that ends it.
    EXPECT_EQ(Host("diag listen-only").status, kExitOk);
    // One try of 100 ms is enough, as silence is the expected result here and in the restart
    // below.
    EXPECT_EQ(Host("read hr:1 --timeout 100 --retries 1").status, kExitFailed);
    const RunResult restart = Host("diag restart --timeout 100 --retries 1");
    EXPECT_EQ(restart.status, kExitFailed);
    EXPECT_NE(restart.err.find("carries out a restart without answering it"), std::string::npos) << restart.err;
    // The restart's own run ended with status 1, so this read is what proves that it was carried
    // out.
    EXPECT_EQ(Host("read hr:1").status, kExitOk);
}

TEST_F(MbhostDevice, SilentStationFailsWithinItsTimeouts) {
    StartSim();
    // Station 9 is not among the 1 and 255 that mbsim serves. The raw frame carries its address in
    // its first byte, which is why it starts with 09. Against a station that answers, ident and
    // diag counters send several requests, but here they are held to the same two tries.
    for (const char *command : {"ident", "id", "diag counters", "raw 09 03 0000 0001"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        // --retries is the total number of requests, not the repeats after the first: 2 gives "2
        // requests sent".
        const RunResult r = Host(std::string(command) + " --station 9 --timeout 150 --retries 2");
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, kExitFailed);
        EXPECT_NE(r.err.find("no response from station 9 (2 requests sent, --retries 2, --timeout 150 ms)"),
                  std::string::npos)
            << r.err;
        // The limit is 300 ms of waiting plus 1200 ms for starting the process, 1500 ms in all.
        EXPECT_LT(ms, 2 * 150 + 1200) << "two tries of 150 ms, and mbhost's start";
    }
}

TEST_F(MbhostDevice, RefusesWhatItCannotSend) {
    // With a working peer on the line, a refusal can only come from the arguments.
    StartSim();
    // The values lie just outside what is allowed: one byte where raw needs two, an odd number of
    // digits in 030, and 256 where one byte ends at 255. The upper limit of 254 leaves room for
    // the CRC in a 256-byte RTU frame.
    const std::vector<Case> cases = {
        {"raw 01", kExitUsage, "", "2 to 254 bytes"},
        {"raw 01 0G", kExitUsage, "", "'0G' is not hexadecimal bytes"},
        {"raw 01 030", kExitUsage, "", "is not hexadecimal bytes"},
        {"diag nope", kExitUsage, "", "diag takes a subfunction"},
        {"diag 11 0 1", kExitUsage, "", "only query takes several"},
        {"diag counters 5", kExitUsage, "", "diag counters takes no DATA"},
        {"ident --station 0", kExitUsage, "", "station 0 is the broadcast address"},
        {"ident --object 256", kExitUsage, "", "--object takes a whole number from 0 to 255"},
        {"read hr:0 --station 256", kExitUsage, "", "--station takes a whole number from 0 to 255"},
    };
    ExpectCases(cases);
}

// The port's echo removal and its TCP line serve these requests as they serve
// the module's.
TEST_F(MbhostDevice, GoesThroughThePortsEchoRemovalAndTcp) {
    StartPeer(MBSIM_PATH, {"--echo"});
    EXPECT_EQ(Host("--echo ident --object 0").status, kExitOk);
    // The text has to follow "answer " directly, so the check fails if the echoed request is left
    // in front of the answer.
    EXPECT_NE(Host("--echo raw 01 11").out.find("answer 01 11 07 01 FF 6D 62 73 69 6D"), std::string::npos);
    // Start does not end an earlier child; without this call the first mbsim's process id and
    // directory would be overwritten and lost.
    peer_.Stop();
    StartPeer(MBSIM_PATH, {"--tcp", "0"});
    // rfind with position 0 can match only at the start, so this tests for a prefix. It makes sure
    // that the requests below really go over TCP.
    ASSERT_EQ(peer_.Path().rfind("tcp://", 0), 0u) << peer_.Path();
    const RunResult r = Host("ident");
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("0x00 VendorName           mbsim\n"), std::string::npos) << r.out;
    EXPECT_NE(Host("diag query").out.find("A5 37"), std::string::npos);
}

// mbpoll -u, a master we did not write, reads the same server ID.
TEST_F(MbhostDevice, ServerIdAsMbpollReadsIt) {
    StartSim();
    const RunResult mbpoll =
        clirun::Run(MBPOLL_PATH, clirun::Words("-m rtu -b 9600 -P none -u -1 " + peer_.Path()), dir_);
    // Runs once mbpoll has finished, so the two masters do not share the line.
    const RunResult ours = Host("id");
    ASSERT_EQ(ours.status, kExitOk) << ours.err;
    // Both programs have to decode the same 7 bytes: 01 as the ID, FF as running, and the
    // remaining five as the text mbsim.
    for (const char *part : {"Length: 7", "Id    : 0x01", "Status: On", "Data  : mbsim"}) {
        EXPECT_NE(mbpoll.out.find(part), std::string::npos) << part << "\n" << mbpoll.out << mbpoll.err;
    }
    EXPECT_NE(ours.out.find("data (7 bytes)    01 FF 6D 62 73 69 6D\nserver ID          0x01\nrun indicator      ON\n"
                            "additional data    mbsim\n"),
              std::string::npos)
        << ours.out;
}

// libmodbus's RTU server answers 17 with its own server ID (B4) and
// additional data ("LMB" and its version); 43 and 08 it cannot frame, and
// answers nothing.
TEST_F(MbhostDevice, LibmodbusServerAnswersServerId) {
    // This server is a thread of the test process, so peer_ stays unused and the Host helper,
    // which takes its port from peer_, cannot serve here. The lambda below does the same with
    // server.Path().
    peers::ModbusServer server(1);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::vector<std::string> line{"--module", MBRTU_MODULE_PATH, "--port", server.Path(), "--parity", "N"};
    const auto host = [&](const std::string &args) {
        // A copy, so that the words of one command do not pile up in `line` for the next.
        std::vector<std::string> argv = line;
        const std::vector<std::string> rest = clirun::Words(args);
        argv.insert(argv.end(), rest.begin(), rest.end());
        return clirun::Run(MBHOST_PATH, argv, dir_);
    };
    const RunResult id = host("id");
    EXPECT_EQ(id.status, kExitOk) << id.err;
    // The match stops at LMB, so it does not depend on the installed libmodbus version.
    EXPECT_NE(id.out.find("server ID          0xB4\nrun indicator      ON\nadditional data    LMB"), std::string::npos)
        << id.out;
    for (const char *command : {"ident", "diag query"}) {
        // These two are expected to get no answer, so a single short try keeps the test quick.
        const RunResult r = host(std::string(command) + " --timeout 100 --retries 1");
        EXPECT_EQ(r.status, kExitFailed) << command;
        EXPECT_NE(r.err.find("no response from station 1 (1 request sent"), std::string::npos) << r.err;
    }
    server.Stop();
}

// pymodbus's serial server (python3-pymodbus 3.0) answers 43/14, 17 and 08.
TEST_F(MbhostDevice, PymodbusServerAnswersTheSameCommands) {
    // A command that fails gives a nonzero status. The skip leaves the test body before any peer
    // is started; TearDown still runs and finds nothing to stop.
    if (std::system("/usr/bin/python3 -c 'import pymodbus' 2>/dev/null") != 0 ||
        std::system("command -v socat >/dev/null") != 0) {
        GTEST_SKIP() << "needs /usr/bin/python3 with pymodbus (python3-pymodbus) and socat";
    }
    // Started through SimProcess like mbsim, so this program is also given --log and a file name
    // as its first arguments, and has to print its path as its first line.
    StartPeer(PYMODBUS_PEER_PATH, {});
    // The 20 bytes of server ID are the 19 characters of PeerVendor-PC42-3.1 and the run indicator
    // FF. This peer's registers start at 1, so hr:0 holds 1 and hr:1 holds 2, unlike mbsim's. The
    // last case asks for category 05, past the four that the standard defines, and gets exception
    // 03. For bus-messages only the name is checked and not the count.
    const std::vector<Case> cases = {
        {"ident", kExitOk,
         "0x00 VendorName           PeerVendor\n0x01 ProductCode          PC42\n"
         "0x02 MajorMinorRevision   3.1\n0x04 ProductName          PeerProduct\n",
         ""},
        {"ident --object 1", kExitOk, "0x01 ProductCode          PC42\n", ""},
        // pymodbus gives the server ID as its identity text, the run indicator last.
        {"id", kExitOk, "data (20 bytes)    50 65 65 72 56 65 6E 64 6F 72 2D 50 43 34 32 2D 33 2E 31 FF\n", ""},
        {"diag query 0x1234", kExitOk, "query (0, return query data)                     12 34\n", ""},
        {"diag bus-messages --json", kExitOk, "\"sub\":11,\"name\":\"bus-messages\"", ""},
        {"diag clear", kExitOk, "done", ""},
        {"raw 01 03 0000 0002", kExitOk, "  hr:0             1 (0x0001)\n  hr:1             2 (0x0002)\n", ""},
        {"raw 01 2B 0E 05 00", kExitFailed, "", "exception 03 (illegal data value) to function 2B"},
    };
    ExpectCases(cases);
}

} // namespace
