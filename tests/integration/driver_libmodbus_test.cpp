// The driver module, loaded with dlopen behind the host's serial port layer,
// against libmodbus's RTU server on a pseudo-terminal. Every result is
// checked against the server's own mapping arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

using peers::MakeAddr;

constexpr uint16_t kSentinel = 0xDEAD;
constexpr uint8_t kStation = 1;
constexpr int32_t kShortResponseTimeoutMs = 300;

// Distinct patterns per table, so a read of the wrong table shows.
uint8_t CoilAt(int i) { return (i * 7) % 3 == 0; }
uint8_t InputAt(int i) { return i % 5 == 1; }
uint16_t HoldingAt(int i) { return static_cast<uint16_t>(i * 3 + 1); }
uint16_t InputRegAt(int i) { return static_cast<uint16_t>(~i * 5); }

class DriverOnLibmodbus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = peers::MakeTempDir();
        mapFile_ = peers::WriteTestMap(dir_);
    }
    static void TearDownTestSuite() { peers::RemoveTree(dir_); }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        server_.WithMapping([](modbus_mapping_t &m) {
            for (int i = 0; i < 65536; ++i) {
                m.tab_bits[i] = CoilAt(i);
                m.tab_input_bits[i] = InputAt(i);
                m.tab_registers[i] = HoldingAt(i);
                m.tab_input_registers[i] = InputRegAt(i);
            }
        });
    }

    // The driver on the server's line, blocks of `plcType`'s MaxReadLen.
    peers::DriverLine &Driver(const char *plcType, int32_t responseTimeoutMs = 1000) {
        peers::DriverParams params;
        params.responseTimeoutMs = responseTimeoutMs;
        params.trace = getenv("TRACE") ? stderr : nullptr;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = mapFile_;
        params.plcType = plcType;
        std::string error;
        EXPECT_TRUE(driver_.Open(server_.Path(), params, &error)) << error;
        return driver_;
    }

    modbus_mapping_t Mapping() {
        modbus_mapping_t copy{};
        server_.WithMapping([&copy](modbus_mapping_t &m) { copy = m; });
        return copy; // the arrays are the server's; read them only between calls
    }

    static std::string dir_;
    static std::string mapFile_;
    peers::ModbusServer server_{kStation};
    peers::DriverLine driver_;
};

std::string DriverOnLibmodbus::dir_;
std::string DriverOnLibmodbus::mapFile_;

struct ReadCase {
    const char *what;
    uint8_t kind;
    char table;
    uint32_t offset;
    int32_t count;
    const char *plcType;
    long requests;
};

uint16_t ServerValue(const modbus_mapping_t &m, char table, int i) {
    switch (table) {
    case '0':
    case '5':
    case 'F':
        return m.tab_bits[i];
    case '1':
        return m.tab_input_bits[i];
    case '3':
        return m.tab_input_registers[i];
    default:
        return m.tab_registers[i];
    }
}

TEST_F(DriverOnLibmodbus, ReadsEveryFunctionCodeAtTheStandardLimits) {
    const ReadCase cases[] = {
        {"fc1 2000 coils", 'X', '0', 3, 2000, "Len125", 1},
        {"fc2 2000 discrete inputs", 'X', '1', 5, 2000, "Len125", 1},
        {"fc3 125 holding registers", 'W', '4', 100, 125, "Len125", 1},
        {"fc4 125 input registers", 'W', '3', 65411, 125, "Len125", 1},
        {"fc1 the last coil", 'X', '0', 65535, 1, "Len125", 1},
        {"fc1 by table code F", 'X', 'F', 40, 9, "Len125", 1},
        {"fc3 by table code 6", 'W', '6', 7, 3, "Len125", 1},
        {"fc3 byte registers", 'B', '4', 9, 2, "Len125", 1},
        {"kind 1 from a multiple of 8 below", 1, '0', 13, 10, "Len125", 1},
        {"300 registers in blocks of 125", 'W', '4', 1000, 300, "Len125", 3},
        {"250 registers in blocks of 123", 'W', '3', 2000, 250, "Len123", 3},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        peers::DriverLine &driver = Driver(c.plcType);
        const long before = server_.Requests();
        std::vector<uint16_t> values(c.count + 1, kSentinel);
        ASSERT_EQ(driver.Read(MakeAddr(kStation, c.kind, c.table, c.offset), values.data(), c.count), 1);
        EXPECT_EQ(server_.Requests() - before, c.requests);
        const modbus_mapping_t m = Mapping();
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(values[k], ServerValue(m, c.table, static_cast<int>(c.offset) + k)) << "value " << k;
        }
        EXPECT_EQ(values[c.count], kSentinel) << "nothing stored past the count";
        driver.Close();
    }
}

struct WriteCase {
    const char *what;
    uint8_t kind;
    char table;
    uint32_t offset;
    std::vector<uint16_t> values;
    const char *plcType;
    long requests;
};

std::vector<uint16_t> Pattern(int n, uint16_t seed, bool bits) {
    std::vector<uint16_t> v(n);
    for (int k = 0; k < n; ++k) {
        v[k] = bits ? static_cast<uint16_t>((k * 5 + seed) % 7 < 3) : static_cast<uint16_t>(seed + k * 257);
    }
    return v;
}

TEST_F(DriverOnLibmodbus, WritesEveryFunctionCodeAtTheStandardLimits) {
    const WriteCase cases[] = {
        {"fc5 one coil on", 'X', '0', 77, {1}, "Len125", 1},
        {"fc5 any non-zero value is on", 'X', '5', 79, {7}, "Len125", 1},
        {"fc15 for one coil of table code F", 'X', 'F', 81, {1}, "Len125", 1},
        {"fc15 1968 coils", 'X', '0', 1000, Pattern(1968, 1, true), "Len125", 1},
        {"fc6 one register", 'W', '4', 200, {0xBEEF}, "Len125", 1},
        {"fc16 123 registers", 'W', '4', 5000, Pattern(123, 0x1111, false), "Len123", 1},
        {"fc16 double-word tag registers", 'D', '4', 6000, {0x0102, 0x0304}, "Len123", 1},
        {"fc16 in blocks of 123", 'W', '4', 7000, Pattern(300, 0x2222, false), "Len123", 3},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        peers::DriverLine &driver = Driver(c.plcType);
        const modbus_mapping_t m = Mapping();
        const int n = static_cast<int>(c.values.size());
        const uint16_t before = ServerValue(m, c.table, static_cast<int>(c.offset) - 1);
        const uint16_t after = ServerValue(m, c.table, static_cast<int>(c.offset) + n);
        const long requests = server_.Requests();
        ASSERT_EQ(driver.Write(MakeAddr(kStation, c.kind, c.table, c.offset), c.values), 1);
        EXPECT_EQ(server_.Requests() - requests, c.requests);
        const bool bits = c.kind == 'X';
        for (int k = 0; k < n; ++k) {
            const uint16_t want = bits ? (c.values[k] != 0) : c.values[k];
            ASSERT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) + k), want) << "value " << k;
        }
        EXPECT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) - 1), before);
        EXPECT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) + n), after);
        driver.Close();
    }
}

TEST_F(DriverOnLibmodbus, WritesBitsInsideRegistersByReadingThemFirst) {
    server_.WithMapping([](modbus_mapping_t &m) {
        m.tab_registers[300] = 0x0F0F;
        m.tab_registers[301] = 0xF0F1;
        m.tab_registers[302] = 0x0000;
    });
    peers::DriverLine &driver = Driver("Len125");
    const long before = server_.Requests();
    // Bits 14, 15 of register 300 and bit 0 of 301: one read of 2, one fc16 of 2.
    ASSERT_EQ(driver.Write(MakeAddr(kStation, 'W', '4', 300, 14), {0, 1, 0}), 1);
    EXPECT_EQ(server_.Requests() - before, 2);
    // Bit 3 of register 302: a read of 1 and an fc6.
    ASSERT_EQ(driver.Write(MakeAddr(kStation, 'W', '4', 302, 3), {1}), 1);
    EXPECT_EQ(server_.Requests() - before, 4);
    const modbus_mapping_t m = Mapping();
    EXPECT_EQ(m.tab_registers[300], 0x8F0F);
    EXPECT_EQ(m.tab_registers[301], 0xF0F0);
    EXPECT_EQ(m.tab_registers[302], 0x0008);
    EXPECT_EQ(m.tab_registers[303], HoldingAt(303));
}

TEST_F(DriverOnLibmodbus, WritesKindOneCoilsFromTheMultipleOfEightBelow) {
    server_.WithMapping([](modbus_mapping_t &m) {
        const uint8_t front[] = {1, 1, 0, 1, 0};
        for (int k = 0; k < 5; ++k)
            m.tab_bits[8 + k] = front[k];
        m.tab_bits[18] = 1;
    });
    peers::DriverLine &driver = Driver("Len125");
    const long before = server_.Requests();
    ASSERT_EQ(driver.Write(MakeAddr(kStation, 1, '0', 13), {1, 0, 1, 1, 0}), 1);
    EXPECT_EQ(server_.Requests() - before, 2) << "a read of coils 8..12, then fc15 from 8";
    const modbus_mapping_t m = Mapping();
    EXPECT_EQ(std::vector<uint8_t>(m.tab_bits + 8, m.tab_bits + 19),
              (std::vector<uint8_t>{1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1}));
}

// libmodbus answers quantities above the standard's with exception 03, which
// the driver takes as a short response: it resends up to its retry limit (3)
// and fails. Requests longer than 256 bytes libmodbus drops unanswered. The
// buffer and the server's tables stay as they were either way.
TEST_F(DriverOnLibmodbus, QuantitiesAboveTheStandardFailWithoutEffect) {
    struct Case {
        const char *what;
        uint8_t kind;
        char table;
        int32_t count;
        const char *plcType;
        int direction;
        long answered; // requests libmodbus took in
    };
    const Case cases[] = {
        {"2040 coils read", 'X', '0', 2040, "Len125", 0, 3},
        {"127 registers read", 'W', '4', 127, "Len127", 0, 3},
        {"1969 coils written (256 bytes)", 'X', '0', 1969, "Len125", 1, 3},
        {"2040 coils written (264 bytes)", 'X', '0', 2040, "Len125", 1, 0},
        {"125 registers written (259 bytes)", 'W', '4', 125, "Len125", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peers::DriverLine &driver = Driver(c.plcType, kShortResponseTimeoutMs);
        const long before = server_.Requests();
        std::vector<uint16_t> values(c.count, kSentinel);
        const MbAddr addr = MakeAddr(kStation, c.kind, c.table, 0);
        const int32_t result =
            c.direction == 0 ? driver.Read(addr, values.data(), c.count) : driver.Write(addr, values);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(server_.Requests() - before, c.answered);
        EXPECT_EQ(values, std::vector<uint16_t>(c.count, kSentinel));
        const modbus_mapping_t m = Mapping();
        for (int k = 0; k < c.count; ++k) {
            ASSERT_EQ(ServerValue(m, c.table, k), c.kind == 'X' ? CoilAt(k) : HoldingAt(k)) << k;
        }
        driver.Close();
    }
}

} // namespace
