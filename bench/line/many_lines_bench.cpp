// Many paced lines at once: 32 pseudo-terminals, each with its own
// mbsim --pace at 9600 bit/s, polled from 32 threads through one loaded
// driver module (one connection per line), against 32 times the rate of one
// line polled alone. Every value read is checked against mbsim's index
// pattern (holding register i holds i).
//
//   many_lines_bench [--lines N] [--polls N] [--baud B]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

constexpr int kRegisters = 10;
constexpr uint32_t kFirstRegister = 100;

// The counters are plain ints because one thread at a time polls a line: main reads or clears them
// before the threads start or after they are joined. Members are destroyed in reverse order, so
// the driver goes before the simulator it talks to.
struct Line {
    peers::SimProcess sim;
    peers::DriverLine driver;
    int good = 0;
    int failed = 0;
    int wrong = 0;
};

// The simulator has to start first, since the driver opens the path it reports. If the start
// fails, the driver is not opened.
bool OpenLine(Line &line, const std::string &mapFile, int baud, std::string *error) {
    if (!line.sim.Start(MBSIM_PATH, {"--pace", "--baud", std::to_string(baud), "--init", "index"}, error))
        return false;
    return line.driver.Open(line.sim.Path(), peers::BenchParams(MBRTU_MODULE_PATH, mapFile, baud), error);
}

// `polls` reads of ten holding registers, each checked.
void Poll(Line &line, int polls) {
    const MbAddr addr = peers::MakeAddr(1, 'W', peers::kHoldingTable, kFirstRegister);
    uint16_t values[kRegisters];
    for (int i = 0; i < polls; ++i) {
        // Refilled before each read so that values left from the last poll can't pass for new
        // ones. 0xFFFF lies outside the expected 100 to 109, so a register left unwritten by a
        // successful read counts as wrong.
        std::memset(values, 0xFF, sizeof values);
        if (line.driver.Read(addr, values, kRegisters) != 1) {
            ++line.failed;
            continue;
        }
        bool right = true;
        for (int k = 0; k < kRegisters; ++k)
            right = right && values[k] == kFirstRegister + static_cast<uint32_t>(k);
        // Each poll raises exactly one of the three counters, so together they grow by `polls` per
        // call.
        ++(right ? line.good : line.wrong);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv) {
    int lines = 32;
    int polls = 100;
    int baud = 9600;
    // Options are taken in name and value pairs. A last argument without a value is ignored, and
    // text that isn't a number becomes 0, which the check below refuses.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0)
            lines = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--polls") == 0)
            polls = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--baud") == 0)
            baud = std::atoi(argv[i + 1]);
    }
    if (lines < 1 || polls < 1 || baud < 1) {
        std::fprintf(stderr, "usage: many_lines_bench [--lines N] [--polls N] [--baud B]\n");
        return 2;
    }
    const std::string dir = peers::MakeTempDir();
    const std::string mapFile = peers::WriteTestMap(dir);
    std::vector<std::unique_ptr<Line>> all;
    std::string error;
    for (int i = 0; i < lines; ++i) {
        all.push_back(std::make_unique<Line>());
        if (!OpenLine(*all.back(), mapFile, baud, &error)) {
            std::fprintf(stderr, "many_lines_bench: line %d: %s\n", i + 1, error.c_str());
            return 1;
        }
    }
    // One line alone first (the others stay idle), then all at once.
    Poll(*all[0], 3); // warm-up
    // Only the good count is cleared: a warm-up read that fails or is wrong still shows in
    // aloneBad and in the exit status.
    all[0]->good = 0;
    auto start = std::chrono::steady_clock::now();
    Poll(*all[0], polls);
    const double alone = Seconds(start);
    const int aloneGood = all[0]->good;
    const int aloneBad = all[0]->failed + all[0]->wrong;
    for (auto &l : all)
        l->good = l->failed = l->wrong = 0;

    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    // The clock starts before the threads are created, so their start-up is part of the time,
    // which ends when the slowest line is done.
    start = std::chrono::steady_clock::now();
    for (auto &l : all)
        threads.emplace_back([&l, polls, &ready] {
            ++ready;
            Poll(*l, polls);
        });
    for (std::thread &t : threads)
        t.join();
    const double together = Seconds(start);
    int good = 0, failed = 0, wrong = 0;
    for (auto &l : all) {
        good += l->good;
        failed += l->failed;
        wrong += l->wrong;
    }
    // Each driver closes while its simulator still runs.
    for (auto &l : all) {
        l->driver.Close();
        l->sim.Stop();
    }
    peers::RemoveTree(dir);

    // Only right polls count towards either rate. With 100 polls in 10 s alone and 3200 in 10 s on
    // 32 lines, the rates are 10 and 320, and the ratio is 320 / (32 x 10) = 1.
    const double single = aloneGood / alone;
    const double many = good / together;
    std::printf("%d lines, mbsim --pace --baud %d, %d polls of %d holding registers a line, every value checked\n",
                lines, baud, polls, kRegisters);
    std::printf("one line alone:  %8.2f polls/s  (%d right, %d failed or wrong)\n", single, aloneGood, aloneBad);
    std::printf("%2d lines at once: %8.2f polls/s  (%d right, %d failed, %d wrong)\n", lines, many, good, failed,
                wrong);
    std::printf("ratio to %d x one line: %.3f\n", lines, many / (lines * single));
    // The ratio doesn't affect the exit status; one bad read does.
    return failed + wrong + aloneBad == 0 ? 0 : 1;
}
