// poll --plot as a user runs it against mbsim: the SVG chart holds a line
// per tag that answered, with a point per round, none for a tag whose reads
// all failed, and the labels; a name that is not .svg is refused before
// the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.h"
#include "line_peers.h"

namespace {

TEST(MbhostTrend, PollPlotsTheRunAsSvg) {
    peers::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(MBSIM_PATH, {"--init", "index"}, &error)) << error;
    const std::string dir = peers::MakeTempDir();
    const std::string tags = dir + "/tags.txt";
    std::ofstream(tags) << "hr:100 2\nhr:7@9\n";
    const std::string svg = dir + "/run.svg";
    const std::vector<std::string> common = {
        "--module", MBRTU_MODULE_PATH, "--port", sim.Path(),   "--parity", "N", "--timeout",
        "30",       "--retries",       "1",      "--interval", "20"};
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--count", "3", "--plot", svg, "poll", tags});
    const clirun::RunResult r = clirun::Run(MBHOST_PATH, args, dir);
    EXPECT_EQ(r.status, 1) << r.err; // hr:7@9 never answers
    const std::string text = clirun::ReadFile(svg);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    std::vector<size_t> points;
    static const std::regex kLine(R"re(<polyline [^>]*points="([^"]*)")re");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), kLine); m != std::sregex_iterator(); ++m) {
        const std::string p = (*m)[1];
        points.push_back(static_cast<size_t>(std::count(p.begin(), p.end(), ',')));
    }
    EXPECT_EQ(points, (std::vector<size_t>{3, 3})); // hr:100 and hr:101, three rounds each
    for (const char *label : {">hr:100</text>", ">hr:101</text>", ">hr:7@9</text>", ">101</text>"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label;
    }

    args = common;
    args.insert(args.end(), {"--count", "1", "--plot", dir + "/run.png", "poll", tags});
    const clirun::RunResult png = clirun::Run(MBHOST_PATH, args, dir);
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("--plot draws SVG: name the file FILE.svg"), std::string::npos) << png.err;
    sim.Stop();
    peers::RemoveTree(dir);
}

} // namespace
