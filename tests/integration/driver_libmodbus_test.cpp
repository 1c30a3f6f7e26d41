// The driver module, loaded with dlopen behind the host's serial port layer,
// against libmodbus's RTU server on a pseudo-terminal. Every result is
// checked against the server's own mapping arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_line.h"
#include "line_peers.h"

namespace {

using peers::MakeAddr;

// Fills result buffers before a read, so a slot the driver left alone shows; one extra slot at the
// end catches a store past the count.
constexpr uint16_t kSentinel = 0xDEAD;
constexpr uint8_t kStation = 1;
constexpr int32_t kShortResponseTimeoutMs = 300;

// Distinct patterns per table, so a read of the wrong table shows.
uint8_t CoilAt(int i) { return (i * 7) % 3 == 0; }
uint8_t InputAt(int i) { return i % 5 == 1; }
// Cut to 16 bits. Because 3 is odd, no two of the 65536 registers share a value, so a read shifted
// by even one register fails: register 100 holds 301 and register 101 holds 304.
uint16_t HoldingAt(int i) { return static_cast<uint16_t>(i * 3 + 1); }
uint16_t InputRegAt(int i) { return static_cast<uint16_t>(~i * 5); }

class DriverOnLibmodbus : public ::testing::Test {
protected:
    // Fills all 65536 entries of the four tables. The fixture is built anew for each test, so what
    // one test writes is not there for the next.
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
        // Opens the fixture's single driver object, so a test that loops over cases has to close
        // it before calling this again. The open is checked with EXPECT because ASSERT needs a
        // function returning void; after a failed open the caller's own check of the transfer has
        // to end the test.
        peers::DriverParams params;
        params.responseTimeoutMs = responseTimeoutMs;
        params.trace = getenv("TRACE") ? stderr : nullptr;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = peers::SharedTestMap();
        params.plcType = plcType;
        std::string error;
        EXPECT_TRUE(driver_.Open(server_.Path(), params, &error)) << error;
        return driver_;
    }

    modbus_mapping_t Mapping() {
        // Copies the struct, not the arrays: its pointers still lead to the server's tables, so a
        // mapping fetched before a write shows the values after it.
        modbus_mapping_t copy{};
        server_.WithMapping([&copy](modbus_mapping_t &m) { copy = m; });
        return copy; // the arrays are the server's; read them only between calls
    }

    // Declared before the driver so that it is destroyed after it: the driver closes its
    // connection while the server's line still exists.
    peers::ModbusServer server_{kStation};
    peers::DriverLine driver_;
};

struct ReadCase {
    const char *what;
    uint8_t kind;
    char table;
    uint32_t offset;
    int32_t count;
    const char *plcType;
    // Requests the server has to count for this case: 300 registers in blocks of 125 go out as
    // 125, 125 and 50, which makes 3.
    long requests;
};

// Codes 0, 5 and F all lead to the coils, and whatever is not listed, such as 4 and 6, falls
// through to the holding registers. A new table code needs its own case here, or it is compared
// with the wrong array.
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
    // A block length of 125 registers also bounds bit reads, 125 * 16 = 2000 bits, so 2000 coils
    // fit one request. The fc4 case ends exactly on the last register: 65411 + 125 = 65536.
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
        // The server's counter runs on through all cases, so only the difference belongs to this
        // one.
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
        // Bits follow a cycle of seven: with seed 1 they begin 1, 0, 0, 1. Registers rise by 257,
        // which adds one to both bytes: 0x1111, 0x1212, 0x1313; the cast wraps long runs at 16
        // bits.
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
        // Fetched before the write yet used after it as well, since its pointers lead to the live
        // arrays.
        const modbus_mapping_t m = Mapping();
        const int n = static_cast<int>(c.values.size());
        // The neighbours on both sides are saved by value, as the arrays change under the mapping.
        // A new case therefore has to start at offset 1 or above and end before the last entry of
        // its table.
        const uint16_t before = ServerValue(m, c.table, static_cast<int>(c.offset) - 1);
        const uint16_t after = ServerValue(m, c.table, static_cast<int>(c.offset) + n);
        const long requests = server_.Requests();
        ASSERT_EQ(driver.Write(MakeAddr(kStation, c.kind, c.table, c.offset), c.values), 1);
        EXPECT_EQ(server_.Requests() - requests, c.requests);
        const bool bits = c.kind == 'X';
        for (int k = 0; k < n; ++k) {
            // A coil only keeps on or off, so the 7 of the second case has to arrive as 1;
            // registers must match exactly.
            const uint16_t want = bits ? (c.values[k] != 0) : c.values[k];
            ASSERT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) + k), want) << "value " << k;
        }
        EXPECT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) - 1), before);
        EXPECT_EQ(ServerValue(m, c.table, static_cast<int>(c.offset) + n), after);
        driver.Close();
    }
}

TEST_F(DriverOnLibmodbus, WritesBitsInsideRegistersByReadingThemFirst) {
    // Neighbouring bits are set to a mix of ones and zeros so that a write which rebuilt a
    // register from nothing would show.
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
    // Still counted from the start of the test: 2 requests of the first write plus 2 of this one.
    EXPECT_EQ(server_.Requests() - before, 4);
    const modbus_mapping_t m = Mapping();
    // Of 0x0F0F, bit 14 stays 0 and bit 15 becomes 1, giving 0x8F0F; in 0xF0F1 only bit 0 is
    // cleared. Setting bit 3 of zero gives 0x0008.
    EXPECT_EQ(m.tab_registers[300], 0x8F0F);
    EXPECT_EQ(m.tab_registers[301], 0xF0F0);
    EXPECT_EQ(m.tab_registers[302], 0x0008);
    EXPECT_EQ(m.tab_registers[303], HoldingAt(303));
}

TEST_F(DriverOnLibmodbus, WritesKindOneCoilsFromTheMultipleOfEightBelow) {
    server_.WithMapping([](modbus_mapping_t &m) {
        // Differs from the fixture's pattern for coils 8 to 12, which is 0, 1, 0, 0, 1, so the
        // check proves that the driver carried over what the server held at that moment.
        const uint8_t front[] = {1, 1, 0, 1, 0};
        for (int k = 0; k < 5; ++k)
            m.tab_bits[8 + k] = front[k];
        // The first coil past the write, which covers 8 to 17. Those ten coils take two data
        // bytes, and coil 18 would be the first padding bit; it has to stay on.
        m.tab_bits[18] = 1;
    });
    peers::DriverLine &driver = Driver("Len125");
    const long before = server_.Requests();
    ASSERT_EQ(driver.Write(MakeAddr(kStation, 1, '0', 13), {1, 0, 1, 1, 0}), 1);
    EXPECT_EQ(server_.Requests() - before, 2) << "a read of coils 8..12, then fc15 from 8";
    const modbus_mapping_t m = Mapping();
    // Coils 8 to 18: five kept from the front, the five written at 13 to 17, then the untouched
    // one.
    EXPECT_EQ(std::vector<uint8_t>(m.tab_bits + 8, m.tab_bits + 19),
              (std::vector<uint8_t>{1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1}));
}

// Every request of the trace (the host port's "TX n: bytes" lines) within
// the application protocol's limits; a message for each one above them.
std::vector<std::string> RequestsAboveTheLimits(FILE *trace, int *requests) {
    std::vector<std::string> faults;
    *requests = 0;
    // The driver wrote through this same stream, so the position stands at its end; C also asks
    // for a repositioning between writing and reading.
    std::rewind(trace);
    char line[2048];
    while (std::fgets(line, sizeof line, trace) != nullptr) {
        const char *tx = std::strstr(line, "TX ");
        const char *colon = tx != nullptr ? std::strchr(tx, ':') : nullptr;
        if (colon == nullptr) {
            continue;
        }
        std::vector<unsigned> bytes;
        // Each byte takes three characters, a blank and two hex digits: p stands on the blank and
        // p + 1 on the digits. A frame of 256 bytes needs 768 characters, so its line fits the
        // buffer.
        for (const char *p = colon + 1; *p != '\0' && *p != '\n'; p += 3) {
            bytes.push_back(static_cast<unsigned>(std::strtoul(p + 1, nullptr, 16)));
        }
        ++*requests;
        // The lower bound also guards the reads of bytes 4 and 5 below. The upper one is the
        // longest RTU frame: 1 address byte, 253 of function and data, 2 of CRC.
        if (bytes.size() < 6 || bytes.size() > 256) {
            faults.push_back(std::string("frame of ") + std::to_string(bytes.size()) + " bytes: " + line);
            continue;
        }
        // High byte first, after station, function and start address: 00 7D is 125.
        const unsigned quantity = bytes[4] << 8 | bytes[5];
        const unsigned limit = bytes[1] <= 2 ? 2000 : bytes[1] <= 4 ? 125 : bytes[1] == 15 ? 1968 : 123;
        // Functions 5 and 6 carry a value where the others carry a quantity; a coil switched on
        // sends FF 00, which would read as 65280.
        if (bytes[1] != 5 && bytes[1] != 6 && quantity > limit) {
            faults.push_back("quantity " + std::to_string(quantity) + ": " + line);
        }
    }
    return faults;
}

// A map that gives no block length leaves the driver's default of 127; long
// transfers still go out in requests a conforming slave takes: reads of 125
// registers and 2000 bits, writes of 123 registers and 1968 coils. Each
// transfer is read back through the driver and checked against the server.
TEST_F(DriverOnLibmodbus, LongTransfersWithoutABlockLengthAreCutAtTheStandardLimits) {
    struct Case {
        const char *what;
        uint8_t kind;
        char table;
        uint32_t offset;
        int32_t count;
        // 0 reads from the server; 1 writes a pattern to it.
        int direction;
        long requests;
    };
    const Case cases[] = {
        {"300 registers read", 'W', '4', 100, 300, 0, 3},       // 125 125 50
        {"5000 coils read", 'X', '0', 3, 5000, 0, 3},           // 2000 2000 1000
        {"100 double words read", 'D', '4', 900, 200, 0, 2},    // 125 75 registers
        {"2040 discrete inputs read", 'X', '1', 0, 2040, 0, 2}, // the old block of 2040 bits
        {"127 input registers read", 'W', '3', 10, 127, 0, 2},  // the old block of 127
        {"300 registers written", 'W', '4', 1000, 300, 1, 3},   // 123 123 54
        {"4000 coils written", 'X', '0', 20000, 4000, 1, 3},    // 1968 1968 64
        {"124 registers written", 'W', '4', 3000, 124, 1, 2},   // 123 1
        {"100 double words written", 'D', '4', 4000, 200, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file for each case, so the trace holds the requests of this case alone and its
        // count can be compared with the server's.
        FILE *trace = std::tmpfile();
        ASSERT_NE(trace, nullptr);
        peers::DriverParams params;
        params.modulePath = MBRTU_MODULE_PATH;
        params.mapFile = peers::SharedTestMap();
        params.plcType = "Default";
        params.trace = trace;
        std::string error;
        ASSERT_TRUE(driver_.Open(server_.Path(), params, &error)) << error;
        const MbAddr addr = MakeAddr(kStation, c.kind, c.table, c.offset);
        const bool bits = c.kind == 'X';
        std::vector<uint16_t> values(c.count + 1, kSentinel);
        const long before = server_.Requests();
        if (c.direction == 0) {
            ASSERT_EQ(driver_.Read(addr, values.data(), c.count), 1);
        } else {
            values = Pattern(c.count, 0x3C, bits);
            ASSERT_EQ(driver_.Write(addr, values), 1);
            // Gives the written values the same length as a read buffer, count + 1; the loop below
            // stops before the extra slot.
            values.push_back(kSentinel);
        }
        // Has to come before the read back, which sends requests of its own.
        EXPECT_EQ(server_.Requests() - before, c.requests);
        const modbus_mapping_t m = Mapping();
        for (int32_t k = 0; k < c.count; ++k) {
            const int at = static_cast<int>(c.offset) + k;
            const uint16_t want = c.direction == 1 && bits ? (values[k] != 0) : values[k];
            ASSERT_EQ(ServerValue(m, c.table, at), want) << "value " << k;
        }
        std::vector<uint16_t> back(c.count + 1, kSentinel);
        ASSERT_EQ(driver_.Read(addr, back.data(), c.count), 1) << "read back";
        for (int32_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(back[k], ServerValue(m, c.table, static_cast<int>(c.offset) + k)) << "read back " << k;
        }
        EXPECT_EQ(back[c.count], kSentinel);
        driver_.Close();
        int requests = 0;
        EXPECT_EQ(RequestsAboveTheLimits(trace, &requests), std::vector<std::string>{});
        // Here the difference includes the read back, as the trace does. Without this check a
        // trace that missed requests, or held none, would pass the limit check.
        EXPECT_EQ(requests, server_.Requests() - before) << "every request the server took is on the trace";
        // Only after the driver is closed, because the port was given this stream to write to.
        std::fclose(trace);
    }
}

} // namespace
