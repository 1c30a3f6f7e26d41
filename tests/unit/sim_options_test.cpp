// mbsim's command line and initial table contents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "init.h"
#include "options.h"

namespace {

// The parser's message goes to the caller just when a pointer was passed; the result is the
// parser's own.
bool Parse(std::vector<std::string> args, mbsim::Options &out, std::string *error = nullptr) {
    std::string message;
    const bool ok = mbsim::ParseOptions(args, out, message);
    if (error)
        *error = message;
    return ok;
}

// For command lines that must be accepted: a refusal fails the test with the parser's message, and
// the options come back either way.
mbsim::Options ParseOk(std::vector<std::string> args) {
    mbsim::Options o;
    std::string error;
    EXPECT_TRUE(Parse(args, o, &error)) << error;
    return o;
}

TEST(SimOptions, DefaultsServeStationOneWithTheDriversLimits) {
    const mbsim::Options o = ParseOk({});
    EXPECT_EQ(o.stations, (std::vector<uint8_t>{1}));
    EXPECT_EQ(o.baud, 9600);
    // The byte count in a response is a single byte, which bounds both kinds of quantity: 255
    // bytes hold 2040 bits, and 127 registers take 254 bytes.
    EXPECT_EQ(o.limits.readBits, 2040);
    EXPECT_EQ(o.limits.readRegs, 127);
    EXPECT_EQ(o.limits.writeBits, 2040);
    EXPECT_EQ(o.limits.writeRegs, 127);
    EXPECT_TRUE(o.device.empty());
    EXPECT_FALSE(o.pace);
    // A start bit, eight data bits and one stop bit make ten, with no parity bit by default.
    EXPECT_EQ(mbsim::BitsPerChar(o), 10);
}

TEST(SimOptions, ParsesEveryOption) {
    // The line mixes the two spellings, "--name value" and "--name=value", and repeats
    // --dword-table and --fault, which add to their lists instead of replacing them.
    const mbsim::Options o = ParseOk({"--station",
                                      "1,2,5",
                                      "--device=/dev/ttyS1",
                                      "--baud",
                                      "19200",
                                      "--parity",
                                      "E",
                                      "--stop",
                                      "2",
                                      "--dword-table",
                                      "3,4",
                                      "--dword-table",
                                      "4:100-199",
                                      "--init",
                                      "index",
                                      "--pace",
                                      "--delay",
                                      "3",
                                      "--fault",
                                      "stray:0.1",
                                      "--fault",
                                      "crc:every=5",
                                      "--seed",
                                      "77",
                                      "--log",
                                      "-"});
    EXPECT_EQ(o.stations, (std::vector<uint8_t>{1, 2, 5}));
    EXPECT_EQ(o.device, "/dev/ttyS1");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.stopBits, 2);
    // "3,4" gives two ranges, one per table, and "4:100-199" the third. The assertion guards the
    // indexing below.
    ASSERT_EQ(o.dwords.size(), 3u);
    EXPECT_EQ(o.dwords[0].table, mbsim::kInputRegs);
    // A table named without a range is covered up to its last address.
    EXPECT_EQ(o.dwords[1].last, 65535);
    EXPECT_EQ(o.dwords[2].first, 100);
    EXPECT_EQ(o.dwords[2].last, 199);
    EXPECT_EQ(o.inits, (std::vector<std::string>{"index"}));
    EXPECT_TRUE(o.pace);
    EXPECT_EQ(o.delayMs, 3);
    EXPECT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.seed, 77u);
    EXPECT_EQ(o.logPath, "-");
    // One start bit, eight data bits, the parity bit and two stop bits make twelve.
    EXPECT_EQ(mbsim::BitsPerChar(o), 12);
}

TEST(SimOptions, ServesTcpOnLoopbackUnlessToldAndEchoes) {
    const mbsim::Options plain = ParseOk({"--tcp", "0"});
    // Port 0 is a value the option takes, so the absence of --tcp is told by -1 instead.
    EXPECT_EQ(plain.tcpPort, 0);
    EXPECT_EQ(plain.bind, "127.0.0.1");
    EXPECT_FALSE(plain.echo);
    EXPECT_EQ(ParseOk({}).tcpPort, -1);
    // The echo fault is accepted here because --echo is on, and hangup because there is a TCP
    // connection to close. Without them both are refused, as the list of bad values shows.
    const mbsim::Options o =
        ParseOk({"--tcp=5020", "--bind", "::1", "--echo", "--fault", "echo:at=2:3", "--fault", "hangup:every=4"});
    EXPECT_EQ(o.tcpPort, 5020);
    EXPECT_EQ(o.bind, "::1");
    EXPECT_TRUE(o.echo);
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].param, 3);
}

TEST(SimOptions, StrictGivesTheStandardLimitsAndExplicitLimitsWin) {
    // --strict comes after --max-regs and still does not undo it. The explicit 127 reaches the
    // read limit alone; the write limit takes the strict 123.
    const mbsim::Options strict = ParseOk({"--max-regs", "127", "--strict"});
    EXPECT_EQ(strict.limits.readBits, 2000);
    EXPECT_EQ(strict.limits.readRegs, 127);
    EXPECT_EQ(strict.limits.writeBits, 1968);
    EXPECT_EQ(strict.limits.writeRegs, 123);
}

TEST(SimOptions, RejectsBadValues) {
    // The first entries hold a bad value each, several just one past a limit, such as 2041 bits or
    // 128 registers. Then come a missing value, a value given to a flag, an unknown option and a
    // loose word. The last ones are wrong in combination: --tcp with --device, --bind without
    // --tcp, an echo fault without --echo, with or without --tcp, and hangup without --tcp.
    const std::vector<std::vector<std::string>> bad = {
        {"--station", "0"},
        {"--station", "256"},
        {"--station", "1,,2"},
        {"--baud", "0"},
        {"--parity", "X"},
        {"--stop", "3"},
        {"--max-bits", "2041"},
        {"--max-regs", "128"},
        {"--max-write-regs", "0"},
        {"--dword-table", "5"},
        {"--dword-table", "4:9-3"},
        {"--dword-table", "4:1"},
        {"--delay", "-1"},
        {"--fault", "noise:1"},
        {"--seed"},
        {"--pace=1"},
        {"--bogus"},
        {"stray"},
        {"--tcp", "65536"},
        {"--tcp", "-1"},
        {"--tcp", "5020", "--device", "/dev/ttyS1"},
        {"--bind", "::1"},
        {"--echo=1"},
        {"--fault", "echo:1"},
        {"--tcp", "0", "--fault", "echo:1"},
        {"--fault", "hangup:1"},
    };
    for (const auto &args : bad) {
        mbsim::Options o;
        std::string error;
        EXPECT_FALSE(Parse(args, o, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

TEST(SimInit, IndexTellsAddressesAndTablesApart) {
    // Address 10 of the holding registers is a double word, so the index pattern is seen in both
    // cell widths.
    mbsim::Slave slave = mbsim::MakeSlave({1, 2}, mbsim::kDriverLimits, {{mbsim::kHoldingRegs, 10, 10}});
    std::string error;
    ASSERT_TRUE(mbsim::ApplyInit(slave, "index", error)) << error;
    for (const mbsim::Station &s : slave.stations) {
        EXPECT_EQ(s.holdingRegs[100], 100u);
        // Input registers hold the complement of the address: 100 is 0x0064, which gives 0xFF9B. A
        // read from the wrong register table therefore shows in the value.
        EXPECT_EQ(s.inputRegs[100], 0xFF9Bu);
        // The high word is the address, 0x000A, and the low word its complement, 0xFFF5.
        EXPECT_EQ(s.holdingRegs[10], 0x000AFFF5u); // a double-word cell
        EXPECT_EQ(s.coils[7], 1);
        EXPECT_EQ(s.coils[8], 0);
        EXPECT_EQ(s.inputs[9], 1);
        EXPECT_EQ(s.inputs[10], 0);
    }
    // The second fill runs over the first, so zero has to clear cells that already hold the index
    // pattern.
    ASSERT_TRUE(mbsim::ApplyInit(slave, "zero", error));
    EXPECT_EQ(slave.stations[0].holdingRegs[100], 0u);
}

TEST(SimInit, FileLinesFillConsecutiveAddresses) {
    mbsim::Slave slave = mbsim::MakeSlave({1}, mbsim::kDriverLimits, {{mbsim::kInputRegs, 0, 0}});
    std::string error;
    // A line names the table, the first address and then the values, so the first one fills
    // holding registers 100, 101 and 102. Text after # and blank lines are passed over. 0xDEADBEEF
    // fits into input register 0 because that address was made a double word above.
    ASSERT_TRUE(mbsim::ApplyInitText(slave,
                                     "# table address values\n"
                                     "4 100 0x1234 5 6\n"
                                     "\n"
                                     "0 65534 1 1   # the last two coils\n"
                                     "3 0 0xDEADBEEF\n",
                                     error))
        << error;
    const mbsim::Station &s = slave.stations[0];
    EXPECT_EQ(s.holdingRegs[100], 0x1234u);
    EXPECT_EQ(s.holdingRegs[102], 6u);
    EXPECT_EQ(s.coils[65535], 1);
    EXPECT_EQ(s.inputRegs[0], 0xDEADBEEFu);
}

TEST(SimInit, RejectsBadLinesWithTheirNumber) {
    // In turn: a table that does not exist, an address past 65535, a value too wide for a 16-bit
    // register, a coil value other than 0 or 1, a second value that would land past 65535, an
    // address that is no number, and a negative value.
    const char *bad[] = {"2 0 1", "4 65536 1", "4 0 0x10000", "0 0 2", "4 65535 1 2", "4 x", "1 0 -1"};
    for (const char *line : bad) {
        mbsim::Slave slave = mbsim::MakeSlave({1}, mbsim::kDriverLimits, {});
        std::string error;
        EXPECT_FALSE(mbsim::ApplyInitText(slave, std::string("4 0 1\n") + line, error)) << line;
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    }
    mbsim::Slave slave = mbsim::MakeSlave({1}, mbsim::kDriverLimits, {});
    std::string error;
    // A name that is no known fill and a file that cannot be opened are both refused.
    EXPECT_FALSE(mbsim::ApplyInit(slave, "random", error));
    EXPECT_FALSE(mbsim::ApplyInit(slave, "file:/nonexistent/init.txt", error));
}

} // namespace
