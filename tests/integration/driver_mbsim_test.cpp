// The driver module behind the host's serial port layer against mbsim: the
// largest requests (2000 bits and 125 registers read, 1968 coils and 123
// registers written), long transfers on a strict slave, double-word requests
// on a 32-bit table, and the resend policy under each injected fault, with
// the requests counted on mbsim's side. Writes are read back with libmodbus's
// master, not only with the driver.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

using peers::MakeAddr;

constexpr uint16_t kSentinel = 0xDEAD;
constexpr int32_t kRetryLimit = 3;
constexpr int32_t kFaultResponseTimeoutMs = 500;
// The mixed run's faults each cost one or two response time-outs, in the
// exchange and in the silence the driver waits for after it. mbsim answers
// 3.5 characters after a request's end (about 4 ms at 9600 bit/s), well
// within this one; an answer late past it would only fail one more read.
constexpr int32_t kMixedFaultResponseTimeoutMs = 50;

// --init index.
using peers::IndexCoil;
using peers::IndexDiscrete;
using peers::IndexHolding;
using peers::IndexInput;

class DriverOnMbsim : public ::testing::Test {
protected:
    // mbsim with --init index and `args`, and the driver on its line.
    bool Start(std::vector<std::string> args, int32_t responseTimeoutMs = 1000, const char *plcType = "Len127") {
        args.insert(args.begin(), {"--init", "index"});
        std::string error;
        if (!sim_.Start(MBSIM_PATH, args, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        peers::DriverParams params;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = peers::SharedTestMap();
        params.plcType = plcType;
        params.retryLimit = kRetryLimit;
        params.responseTimeoutMs = responseTimeoutMs;
        if (!driver_.Open(sim_.Path(), params, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }

    peers::SimProcess sim_;
    peers::DriverLine driver_;
};

TEST_F(DriverOnMbsim, ReadsTheLargestQuantitiesInOneRequestEach) {
    ASSERT_TRUE(Start({}));
    struct Case {
        const char *what;
        uint8_t kind;
        char table;
        uint32_t offset;
        int32_t count;
        uint16_t (*expected)(int);
    };
    const Case cases[] = {
        {"fc1 2000 coils", 'X', '0', 1, 2000, IndexCoil},
        {"fc2 2000 discrete inputs", 'X', '1', 63000, 2000, IndexDiscrete},
        {"fc3 125 holding registers", 'W', '4', 65411, 125, IndexHolding},
        {"fc4 125 input registers", 'W', '3', 500, 125, IndexInput},
        {"offset 70000 goes out as 4464", 'W', '4', 70000, 2, IndexHolding},
    };
    int requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> values(c.count, kSentinel);
        ASSERT_EQ(driver_.Read(MakeAddr(1, c.kind, c.table, c.offset), values.data(), c.count), 1);
        for (int k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[k], c.expected(static_cast<int>(c.offset & 0xFFFF) + k)) << "value " << k;
        }
        EXPECT_EQ(sim_.Requests(), ++requests);
    }
}

TEST_F(DriverOnMbsim, WritesTheLargestQuantitiesAndLibmodbusReadsThemBack) {
    ASSERT_TRUE(Start({"--strict"}));
    std::vector<uint16_t> coils(1968);
    for (int k = 0; k < 1968; ++k)
        coils[k] = (k % 7) < 2;
    std::vector<uint16_t> regs(123);
    for (int k = 0; k < 123; ++k)
        regs[k] = static_cast<uint16_t>(0x4000 + k * 3);
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'X', '0', 3000), coils), 1);
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'W', '4', 9000), regs), 1);
    EXPECT_EQ(sim_.Requests(), 2);

    std::string error;
    modbus_t *ctx = peers::OpenModbusMaster(sim_.Path(), 9600, 1, &error);
    ASSERT_NE(ctx, nullptr) << error;
    std::vector<uint8_t> bits(1969);
    std::vector<uint16_t> words(124);
    ASSERT_EQ(modbus_read_bits(ctx, 3000, 1969, bits.data()), 1969) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_registers(ctx, 9000, 124, words.data()), 124) << modbus_strerror(errno);
    modbus_close(ctx);
    modbus_free(ctx);
    for (int k = 0; k < 1968; ++k)
        ASSERT_EQ(bits[k], coils[k]) << k;
    EXPECT_EQ(bits[1968], IndexCoil(4968)) << "the coil after the block is untouched";
    for (int k = 0; k < 123; ++k)
        ASSERT_EQ(words[k], regs[k]) << k;
    EXPECT_EQ(words[123], IndexHolding(9123)) << "the register after the block is untouched";
}

// Function codes 5 and 6, a bit inside a register and a kind-1 coil block
// from a start that is not a multiple of 8, read back by libmodbus.
TEST_F(DriverOnMbsim, WritesSingleValuesAndBitsThatLibmodbusReadsBack) {
    ASSERT_TRUE(Start({}));
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'X', '0', 400), {1}), 1);              // fc5; coil 400 was off
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'W', '4', 401), {0xCAFE}), 1);         // fc6
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'W', '4', 0x8003, 15), {0, 1, 1}), 1); // fc3 of 2, fc16 of 2
    ASSERT_EQ(driver_.Write(MakeAddr(1, 1, '0', 501), {0, 0, 1, 1}), 1);       // fc1 of 5 from 496, fc15 of 9
    EXPECT_EQ(sim_.Requests(), 6);

    std::string error;
    modbus_t *ctx = peers::OpenModbusMaster(sim_.Path(), 9600, 1, &error);
    ASSERT_NE(ctx, nullptr) << error;
    uint16_t regs[2] = {};
    uint16_t bitRegs[3] = {};
    uint8_t coil = 0;
    uint8_t block[10] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 401, 2, regs), 2);
    ASSERT_EQ(modbus_read_registers(ctx, 0x8003, 3, bitRegs), 3);
    ASSERT_EQ(modbus_read_bits(ctx, 400, 1, &coil), 1);
    ASSERT_EQ(modbus_read_bits(ctx, 496, 10, block), 10);
    modbus_close(ctx);
    modbus_free(ctx);
    EXPECT_EQ(coil, 1);
    EXPECT_EQ(regs[0], 0xCAFE);
    EXPECT_EQ(regs[1], 402) << "the register after is untouched";
    EXPECT_EQ(bitRegs[0], 0x0003) << "bit 15 of 0x8003 cleared, the rest kept";
    EXPECT_EQ(bitRegs[1], 0x8007) << "bits 0 and 1 of 0x8004 set";
    EXPECT_EQ(bitRegs[2], 0x8005) << "the register after is untouched";
    // Coils 496..500 written back as read (odd ones on), 501..504 as given, 505 untouched.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 10), (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0, 1, 1, 1}));
}

// The blocks of 2040 bits and 127 registers that the driver once sent are
// now cut at the standard's limits, which a strict slave takes.
TEST_F(DriverOnMbsim, StrictMbsimTakesEveryRequestOfALongTransfer) {
    ASSERT_TRUE(Start({"--strict"}));
    std::vector<uint16_t> values(2040, kSentinel);
    ASSERT_EQ(driver_.Read(MakeAddr(1, 'X', '0', 0), values.data(), 2040), 1);
    EXPECT_EQ(sim_.Requests(), 2) << "2000 and 40 bits";
    for (int k = 0; k < 2040; ++k)
        ASSERT_EQ(values[k], IndexCoil(k)) << k;
    ASSERT_EQ(driver_.Read(MakeAddr(1, 'W', '4', 0), values.data(), 127), 1);
    EXPECT_EQ(sim_.Requests(), 4) << "125 and 2 registers";
    ASSERT_EQ(driver_.Write(MakeAddr(1, 'W', '4', 0), std::vector<uint16_t>(values.begin(), values.begin() + 127)), 1);
    EXPECT_EQ(sim_.Requests(), 6) << "123 and 4 registers";
    EXPECT_EQ(sim_.Log().find("01 83"), std::string::npos) << "no exception answer";
}

// Holding 1000..1999 hold 32-bit values (i << 16 | (i ^ 0xFFFF)); the
// driver's kind 2 counts 32-bit quantities and keeps the low word first.
TEST_F(DriverOnMbsim, DoubleWordRequestsOnAThirtyTwoBitTable) {
    ASSERT_TRUE(Start({"--dword-table", "4:1000-1999"}));
    uint16_t values[4] = {};
    ASSERT_EQ(driver_.Read(MakeAddr(1, MBKIND_DWORD, '4', 1000), values, 4), 1);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 4), (std::vector<uint16_t>{0xFC17, 1000, 0xFC16, 1001}));
    ASSERT_EQ(driver_.Write(MakeAddr(1, MBKIND_DWORD, '4', 1500), {0x1234, 0xABCD, 0x5678, 0x0001}), 1);
    ASSERT_EQ(driver_.Read(MakeAddr(1, MBKIND_DWORD, '4', 1500), values, 4), 1);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 4), (std::vector<uint16_t>{0x1234, 0xABCD, 0x5678, 0x0001}));
    EXPECT_NE(sim_.Log().find("rx 01 10 05 DC 00 02 08 AB CD 12 34 00 01 56 78"), std::string::npos)
        << "two double words, high word first on the wire\n"
        << sim_.Log();
}

// One read of holding registers 100..109 under each fault. The data bytes
// 00 64 00 65 ... hold no 01, so a response from another station is never
// taken for one from station 1: the hunt runs out and it counts as short.
struct FaultCase {
    const char *what;
    std::vector<std::string> faults;
    bool succeeds;
    int requests;
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.what; }

class DriverUnderFaults : public DriverOnMbsim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DriverUnderFaults, ResendsAsThePolicySaysAndNeverReportsAWrongValue) {
    const FaultCase &c = GetParam();
    std::vector<std::string> args;
    for (const std::string &f : c.faults)
        args.insert(args.end(), {"--fault", f});
    ASSERT_TRUE(Start(args, kFaultResponseTimeoutMs));
    std::vector<uint16_t> values(10, kSentinel);
    EXPECT_EQ(driver_.Read(MakeAddr(1, 'W', '4', 100), values.data(), 10), c.succeeds ? 1 : 0);
    EXPECT_EQ(sim_.Requests(), c.requests) << sim_.Log();
    std::vector<uint16_t> expected(10, kSentinel);
    if (c.succeeds) {
        for (int k = 0; k < 10; ++k)
            expected[k] = IndexHolding(100 + k);
    }
    EXPECT_EQ(values, expected);
}

const FaultCase kFaultCases[] = {
    {"clean", {}, true, 1},
    {"3 stray bytes are skipped by the hunt", {"stray:1"}, true, 1},
    {"10 stray bytes are still skipped at 9600", {"stray:1:10"}, true, 1},
    {"12 stray bytes exhaust the hunt once", {"stray:at=1:12"}, true, 2},
    {"a dropped byte once", {"drop:at=1"}, true, 2},
    {"dropped bytes always: retry limit", {"drop:1:4"}, false, kRetryLimit},
    {"a bad crc once", {"crc:at=1"}, true, 2},
    {"bad crcs always: two bad frames", {"crc:1"}, false, 2},
    {"another station once", {"station:at=1"}, true, 2},
    {"another station always", {"station:1"}, false, kRetryLimit},
    {"an exception once", {"exception:at=1"}, true, 2},
    {"exceptions always", {"exception:1:2"}, false, kRetryLimit},
    {"silence once", {"silence:at=1"}, true, 2},
    {"silence always", {"silence:1"}, false, kRetryLimit},
    {"short, bad, short, then good", {"silence:at=1/3", "crc:at=2"}, true, 4},
    {"short, bad, short, bad", {"silence:at=1/3", "crc:at=2/4"}, false, 4},
    {"bad, short, bad", {"crc:at=1/3", "drop:at=2"}, false, 3},
};

INSTANTIATE_TEST_SUITE_P(Faults, DriverUnderFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &param) {
                             std::string name;
                             for (const char *p = param.param.what; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Every fault at once, drawn with a fixed seed: a read either returns the
// right values or fails and leaves the buffer alone.
TEST_F(DriverOnMbsim, NoReadReportsSuccessWithAWrongValueUnderMixedFaults) {
    ASSERT_TRUE(Start({"--seed", "7", "--fault", "stray:0.15:5", "--fault", "drop:0.1:3", "--fault", "crc:0.1",
                       "--fault", "station:0.1", "--fault", "exception:0.1", "--fault", "silence:0.03"},
                      kMixedFaultResponseTimeoutMs));
    struct Block {
        uint8_t kind;
        char table;
        uint32_t offset;
        int32_t count;
        uint16_t (*expected)(int);
    };
    const Block blocks[] = {
        {'W', '4', 0, 125, IndexHolding},  {'W', '3', 300, 40, IndexInput}, {'X', '0', 5, 2000, IndexCoil},
        {'X', '1', 17, 33, IndexDiscrete}, {1, '0', 13, 10, IndexCoil},     {'W', '4', 65530, 6, IndexHolding},
    };
    int succeeded = 0;
    int failed = 0;
    for (int round = 0; round < 20; ++round) {
        for (const Block &b : blocks) {
            std::vector<uint16_t> values(b.count, kSentinel);
            if (driver_.Read(MakeAddr(1, b.kind, b.table, b.offset), values.data(), b.count) == 1) {
                ++succeeded;
                for (int k = 0; k < b.count; ++k) {
                    ASSERT_EQ(values[k], b.expected(static_cast<int>(b.offset) + k)) << "round " << round;
                }
            } else {
                ++failed;
                ASSERT_EQ(values, std::vector<uint16_t>(b.count, kSentinel)) << "round " << round;
            }
        }
    }
    // With this seed most of the 120 reads succeed.
    EXPECT_GT(succeeded, 60) << failed << " failed";
    EXPECT_GT(failed, 0) << "the faults defeat some reads, so the failure path is checked too";
}

} // namespace
