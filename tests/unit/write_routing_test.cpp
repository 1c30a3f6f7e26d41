// Which request a write piece becomes (kind, table code, bit index, count),
// and the check of the slave's echo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access.h"
#include "test_slave.h"

namespace {

using fake::Frame;
using fake::Hex;
using writetest::Addr;
using writetest::kNoBit;
using writetest::SlaveLine;

constexpr uint8_t kAligned = MBKIND_ALIGNED_BIT;
constexpr uint8_t kDword = MBKIND_DWORD;

struct RouteCase {
    uint8_t kind;
    char table;
    uint8_t bit;
    int32_t count;
    uint32_t offset;
    const char *codesSent; // function code of every request, read-backs included
    int32_t result;
};

// Offset 13 is not a multiple of 8: kind 1 then reads back the coils from 8.
const RouteCase kRoutes[] = {
    {'X', '0', kNoBit, 1, 100, "05", 1},
    {'X', '1', 3, 1, 100, "05", 1},
    {'X', '5', kNoBit, 2, 100, "0F", 1},
    {'X', 'F', kNoBit, 1, 100, "0F", 1},
    {'X', '3', kNoBit, 1, 100, "", 0},
    {'X', '4', kNoBit, 2, 100, "", 0},
    {kAligned, '0', kNoBit, 1, 13, "05", 1},
    {kAligned, '5', kNoBit, 2, 13, "01 0F", 1},
    {kAligned, '1', kNoBit, 2, 13, "02 0F", 1},
    {kAligned, '0', kNoBit, 2, 16, "0F", 1},
    {kAligned, 'F', kNoBit, 2, 13, "0F", 1},
    {kAligned, 'F', kNoBit, 1, 13, "0F", 1},
    {kAligned, '4', kNoBit, 2, 16, "", 0},
    {'W', '4', kNoBit, 1, 100, "06", 1},
    {'B', '4', kNoBit, 1, 100, "06", 1},
    {'D', '3', kNoBit, 1, 100, "06", 1},
    {kDword, '6', kNoBit, 1, 100, "06", 1},
    {'W', '3', kNoBit, 2, 100, "10", 1},
    {'D', '6', kNoBit, 2, 100, "10", 1},
    {kDword, '4', kNoBit, 2, 100, "10", 1},
    {'B', '4', kNoBit, 2, 100, "", 0},
    {'W', 'G', kNoBit, 1, 100, "", 0},
    {'W', 'X', kNoBit, 2, 100, "", 0},
    {'D', '0', kNoBit, 1, 100, "", 0},
    {kDword, 'F', kNoBit, 2, 100, "", 0},
    {'W', '4', 0, 1, 100, "03 06", 1},
    {'W', '3', 0, 1, 100, "04 06", 1},
    {'B', '4', 3, 1, 100, "03 06", 1},
    {'W', '4', 15, 2, 100, "03 10", 1},
    {'D', '6', 0, 17, 100, "03 10", 1},
    {kDword, '4', 15, 2, 100, "03 10", 1},
    {'B', '4', 15, 2, 100, "03", 0}, // read back, then no request for two 'B' registers
    {'W', 'G', 0, 1, 100, "", 0},
    {'W', '4', 16, 1, 100, "", 0}, // not a bit of a 16-bit register
    {'W', '4', 254, 1, 100, "", 0},
    {'W', '4', 15, 305, 100, "03 10", 1}, // 20 registers: the read-back buffer
    {'W', '4', 15, 306, 100, "", 0},      // 21 registers would overrun it
};

TEST(WriteRouting, EachCombinationSendsItsRequestOrNothing) {
    for (const RouteCase &c : kRoutes) {
        SlaveLine line;
        const std::vector<uint16_t> values(static_cast<size_t>(c.count), 1);
        const auto addr = Addr(c.kind, static_cast<uint8_t>(c.table), c.offset, c.bit);
        const std::string label = "kind " + std::to_string(c.kind) + " table " + c.table + " bit " +
                                  std::to_string(c.bit) + " count " + std::to_string(c.count);
        EXPECT_EQ(MB_WriteBlock(line.conn(), addr.data(), values.data(), c.count), c.result) << label;
        EXPECT_EQ(line.FunctionCodes(), c.codesSent) << label;
    }
}

struct EchoCase {
    const char *name;
    uint8_t kind;
    int32_t count;
    const char *echo; // what a correct slave answers, before the CRC
};

// Station 1, table '4' or '0', offset 0x0064; values 0x1234 (registers) or 1 (coils).
const EchoCase kEchoes[] = {
    {"function code 5", 'X', 1, "01 05 00 64 FF 00"},
    {"function code 6", 'W', 1, "01 06 00 64 12 34"},
    {"function code 15", 'X', 2, "01 0F 00 64 00 02"},
    {"function code 16", 'W', 2, "01 10 00 64 00 02"},
};

int32_t WriteAgainstEcho(const EchoCase &c, const std::vector<uint8_t> &echo) {
    SlaveLine line;
    line.port.Reply(Frame(echo));
    const uint16_t values[] = {c.kind == 'X' ? uint16_t{1} : uint16_t{0x1234}, 0x1234};
    const auto addr = Addr(c.kind, c.kind == 'X' ? '0' : '4', 0x64);
    const int32_t result = MB_WriteBlock(line.conn(), addr.data(), values, c.count);
    EXPECT_EQ(line.port.Writes().size(), 1u) << c.name << ": a refused echo is not resent";
    return result;
}

TEST(WriteEcho, EveryEchoByteMustRepeatTheRequest) {
    for (const EchoCase &c : kEchoes) {
        EXPECT_EQ(WriteAgainstEcho(c, Hex(c.echo)), 1) << c.name;
        for (int byte = 2; byte <= 5; ++byte) {
            std::vector<uint8_t> echo = Hex(c.echo);
            echo[static_cast<size_t>(byte)] ^= 0x01;
            EXPECT_EQ(WriteAgainstEcho(c, echo), 0) << c.name << ", echo byte " << byte << " differs";
        }
    }
}

TEST(WriteEcho, NoAnswerFailsAfterTheExchangeGivesUp) {
    SlaveLine line(2);
    line.slave.Mute(6);
    const uint16_t value = 0x1234;
    EXPECT_EQ(MB_WriteBlock(line.conn(), Addr('W', '4', 100).data(), &value, 1), 0);
    EXPECT_EQ(line.FunctionCodes(), "06 06");
}

} // namespace
