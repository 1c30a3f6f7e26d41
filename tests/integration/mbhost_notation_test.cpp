// Register numbers as device manuals write them, on a real line against
// mbsim's --init index tables (holding register i holds i, input register i
// holds i ^ 0xFFFF): each form reads and writes the wire address it names,
// and the output labels show that wire address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

TEST(MbhostNotation, EachFormReachesItsWireAddress) {
    peers::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(MBSIM_PATH, {"--init", "index"}, &error)) << error;
    const std::string dir = peers::MakeTempDir();
    auto host = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"--module", MBRTU_MODULE_PATH, "--port", sim.Path(), "--parity", "N"};
        argv.insert(argv.end(), args.begin(), args.end());
        return clirun::Run(MBHOST_PATH, argv, dir);
    };
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"read", "40101", "2"}, "hr:100           100 (0x0064)\nhr:101           101 (0x0065)\n"},
        {{"read", "400101"}, "hr:100           100 (0x0064)\n"},
        {{"read", "4x0101"}, "hr:100           100 (0x0064)\n"},
        {{"read", "30006"}, "ir:5             65530 (0xFFFA)\n"},
        {{"--one-based", "read", "hr:101"}, "hr:100           100 (0x0064)\n"},
        {{"write", "4x0201", "7"}, ""},
        {{"read", "hr:200"}, "hr:200           7 (0x0007)\n"},
    };
    for (const Case &c : cases) {
        const clirun::RunResult r = host(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.args[1];
        }
    }
    const clirun::RunResult zero = host({"read", "40000"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("in '40000': registers counted from 1 run from 1 to 65536"), std::string::npos) << zero.err;
    sim.Stop();
    peers::RemoveTree(dir);
}

} // namespace
