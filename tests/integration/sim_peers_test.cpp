// mbsim checked by masters we did not write: mbpoll (Debian's command-line
// Modbus master) and libmodbus's RTU master, each on mbsim's own
// pseudo-terminal. The values are those of --init index: holding register
// i = i, input register i = i ^ 0xFFFF, coil i = i odd, discrete input
// i = (i % 3 == 0).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "line_peers.h"

namespace {

// Runs mbsim as a child process and compares what outside masters read with values the Index
// functions compute. StartSim has to come before Master, which opens the running simulator's path.
// The fixture owns the contexts in masters_ and closes them in TearDown. Ordinary requests go
// through mbpoll or libmodbus calls, while quantities and double words that those calls do not
// cover go out as raw bytes.
constexpr int kBaud = 9600;

uint16_t IndexHolding(int i) { return static_cast<uint16_t>(i); }
// Flips the 16 bits, so input register 5 holds 0xFFFA; a read that went to the holding table by
// mistake would give 5 and be noticed.
uint16_t IndexInput(int i) { return static_cast<uint16_t>(i ^ 0xFFFF); }
uint8_t IndexCoil(int i) { return i % 2; }
uint8_t IndexDiscrete(int i) { return i % 3 == 0; }

class SimPeers : public ::testing::Test {
protected:
    void StartSim(std::vector<std::string> args) {
        // Put in front, so the options a test passes follow the index tables on the command line.
        args.insert(args.begin(), {"--init", "index"});
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
    }
    modbus_t *Master(int station = 1) {
        std::string error;
        modbus_t *ctx = peers::OpenModbusMaster(sim_.Path(), kBaud, station, &error);
        // EXPECT, because ASSERT cannot be used in a function that returns a pointer; the caller
        // has to check for null.
        EXPECT_NE(ctx, nullptr) << error;
        // Keeps the context for TearDown, so a test must not free it; several may be open on the
        // same path at once.
        masters_.push_back(ctx);
        return ctx;
    }
    void TearDown() override {
        for (modbus_t *ctx : masters_) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    peers::SimProcess sim_;
    std::vector<modbus_t *> masters_;
};

// mbpoll's value lines: "[12]: \t0xFFF3" or "[12]: \t1".
std::map<int, long> RunMbpoll(const std::string &args, const std::string &path) {
    // With -0 references are wire addresses, so -r 200 means register 200, and -1 polls once. The
    // path comes last, which lets a caller append the values to write to it.
    const std::string command = std::string(MBPOLL_PATH) + " -m rtu -b 9600 -P none -o 2 -1 -0 " + args + " " + path;
    std::map<int, long> values;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return values;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        int address = 0;
        // Holds the 31 characters that sscanf may store and the terminating null.
        char value[32];
        // "%31s" after "]:" skips the blanks and the tab before the value.
        if (std::sscanf(buf, "[%d]: %31s", &address, value) == 2) {
            char *end = nullptr;
            // Base 0 takes both forms: "0xFFF3" gives 65523 and "1" gives 1.
            const long v = std::strtol(value, &end, 0);
            // Keeps a value only if the whole word is a number; mbpoll's other lines already fail
            // the sscanf count.
            if (end != value && *end == '\0') {
                values[address] = v;
            }
        }
    }
    // Waits for mbpoll to end, so the next master finds the line free.
    pclose(pipe);
    return values;
}

TEST_F(SimPeers, MbpollReadsEveryTable) {
    if (std::string(MBPOLL_PATH).empty())
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim({});
    struct Table {
        const char *type;
        // One pointer type serves the four tables; the lambdas below capture nothing and widen
        // each result to long to fit it.
        long (*expected)(int);
    };
    const Table tables[] = {
        {"-t 0", [](int i) -> long { return IndexCoil(i); }},
        {"-t 1", [](int i) -> long { return IndexDiscrete(i); }},
        {"-t 3:hex", [](int i) -> long { return IndexInput(i); }},
        {"-t 4:hex", [](int i) -> long { return IndexHolding(i); }},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.type);
        const std::map<int, long> values = RunMbpoll(std::string(t.type) + " -a 1 -r 1000 -c 20", sim_.Path());
        // The loop below checks only what was parsed, so without this count an empty map would
        // pass.
        ASSERT_EQ(values.size(), 20u);
        for (const auto &[address, value] : values) {
            EXPECT_EQ(value, t.expected(address)) << "address " << address;
        }
    }
}

TEST_F(SimPeers, MbpollWritesWhatLibmodbusReadsBack) {
    if (std::string(MBPOLL_PATH).empty())
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim({});
    // 4660 is 0x1234 and 43981 is 0xABCD; the three values go to registers 200 to 202.
    RunMbpoll("-t 4 -a 1 -r 200", sim_.Path() + " 4660 43981 7");
    RunMbpoll("-t 0 -a 1 -r 301", sim_.Path() + " 1 0 0 1");
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    uint16_t regs[4] = {};
    // Starts one below the first written register: 199 still holding 199 shows that the write
    // began at 200.
    ASSERT_EQ(modbus_read_registers(ctx, 199, 4, regs), 4) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 199);
    EXPECT_EQ(regs[1], 0x1234);
    EXPECT_EQ(regs[2], 0xABCD);
    EXPECT_EQ(regs[3], 7);
    uint8_t coils[6] = {};
    ASSERT_EQ(modbus_read_bits(ctx, 300, 6, coils), 6) << modbus_strerror(errno);
    // Coils 300 and 305 keep their index values 0 and 1. Between them stand the written 1 0 0 1,
    // of which coils 303 and 304 differ from what they held before.
    EXPECT_EQ(std::vector<uint8_t>(coils, coils + 6), (std::vector<uint8_t>{0, 1, 0, 0, 1, 1}));
    // And the other way round.
    const uint16_t values[2] = {0x0BAD, 0xF00D};
    ASSERT_EQ(modbus_write_registers(ctx, 400, 2, values), 2);
    const std::map<int, long> read = RunMbpoll("-t 4:hex -a 1 -r 400 -c 2", sim_.Path());
    EXPECT_EQ(read, (std::map<int, long>{{400, 0x0BAD}, {401, 0xF00D}}));
}

// libmodbus's master checks every response's length and byte count.
TEST_F(SimPeers, LibmodbusMasterAtTheStandardLimits) {
    StartSim({"--strict"});
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> bits(2000);
    // The odd start puts coil 7 in bit 0 of the first byte, so packing must count from the start
    // address and not from a multiple of 8.
    ASSERT_EQ(modbus_read_bits(ctx, 7, 2000, bits.data()), 2000) << modbus_strerror(errno);
    for (int k = 0; k < 2000; ++k)
        ASSERT_EQ(bits[k], IndexCoil(7 + k)) << k;
    ASSERT_EQ(modbus_read_input_bits(ctx, 63000, 2000, bits.data()), 2000) << modbus_strerror(errno);
    for (int k = 0; k < 2000; ++k)
        ASSERT_EQ(bits[k], IndexDiscrete(63000 + k)) << k;
    std::vector<uint16_t> regs(125);
    // 65411 + 124 = 65535, so this read ends on the last address there is.
    ASSERT_EQ(modbus_read_registers(ctx, 65411, 125, regs.data()), 125) << modbus_strerror(errno);
    for (int k = 0; k < 125; ++k)
        ASSERT_EQ(regs[k], IndexHolding(65411 + k)) << k;
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 125, regs.data()), 125) << modbus_strerror(errno);
    for (int k = 0; k < 125; ++k)
        ASSERT_EQ(regs[k], IndexInput(k)) << k;

    std::vector<uint8_t> coils(1968);
    // True for k = 0, 5, 10 and so on, a pattern unlike the alternating coils already in the
    // table.
    for (int k = 0; k < 1968; ++k)
        coils[k] = (k * 7 % 5) == 0;
    // 1968 coils pack into 246 bytes, as many as the 123 registers below fill; either request
    // makes a frame of 255 bytes.
    ASSERT_EQ(modbus_write_bits(ctx, 10000, 1968, coils.data()), 1968) << modbus_strerror(errno);
    std::vector<uint16_t> words(123);
    for (int k = 0; k < 123; ++k)
        words[k] = static_cast<uint16_t>(0xA000 + k);
    ASSERT_EQ(modbus_write_registers(ctx, 20000, 123, words.data()), 123) << modbus_strerror(errno);
    // The single writes go right below the two blocks, so one read from 9999 and one from 19999
    // take in both kinds of write.
    ASSERT_EQ(modbus_write_bit(ctx, 9999, 1), 1);
    ASSERT_EQ(modbus_write_register(ctx, 19999, 0x5555), 1);

    ASSERT_EQ(modbus_read_bits(ctx, 9999, 1969, bits.data()), 1969);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 1, bits.begin() + 1969), coils);
    ASSERT_EQ(modbus_read_registers(ctx, 19999, 124, regs.data()), 124);
    EXPECT_EQ(regs[0], 0x5555);
    EXPECT_EQ(std::vector<uint16_t>(regs.begin() + 1, regs.begin() + 124), words);
}

// What libmodbus itself refuses to send goes out raw.
// Writes `request` and reads `expected` bytes (or what comes within 2 s).
std::vector<uint8_t> RawExchange(int fd, const std::vector<uint8_t> &request, size_t expected) {
    std::vector<uint8_t> response;
    // A failed or short write returns an empty answer, which then fails the caller's size check.
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        return response;
    uint8_t buf[512];
    while (response.size() < expected) {
        pollfd pfd{fd, POLLIN, 0};
        // The 2 s start anew for each piece of the answer; on a time-out or error the bytes so far
        // are returned.
        if (poll(&pfd, 1, 2000) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        // A read may bring more than was still expected, and the surplus is kept, so the caller's
        // exact size check notices it.
        response.insert(response.end(), buf, buf + n);
    }
    return response;
}

TEST_F(SimPeers, StrictRefusesTheDriversQuantitiesWithException3) {
    StartSim({"--strict"});
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    // 126 registers, 2001 coils (raw requests without CRC; libmodbus adds it).
    EXPECT_EQ(peers::RawRequest(ctx, {0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}), "01 83 03 01 31");
    EXPECT_EQ(peers::RawRequest(ctx, {0x01, 0x01, 0x00, 0x00, 0x07, 0xD1}), "01 81 03 00 51");
}

// libmodbus takes no frame above 256 bytes, so these go over the bare line.
TEST_F(SimPeers, DefaultLimitsAnswerTheDriversQuantities) {
    StartSim({});
    // O_NOCTTY keeps the line from becoming the test's controlling terminal.
    const int fd = open(sim_.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // 0x7F asks for 127 registers: 3 bytes of header, 254 of data and 2 of CRC make 259. The
    // request carries its own CRC, as libmodbus is not there to add it.
    const std::vector<uint8_t> regs = RawExchange(fd, {0x01, 0x03, 0x00, 0x00, 0x00, 0x7F, 0x04, 0x2A}, 259);
    ASSERT_EQ(regs.size(), 259u); // 127 registers
    EXPECT_EQ(regs[2], 0xFE);
    EXPECT_EQ(regs[3 + 2 * 126], 0) << "register 126, high byte";
    EXPECT_EQ(regs[4 + 2 * 126], 126) << "register 126, low byte";
    // 0x07F8 is 2040 inputs, or 255 bytes of data, the most a one-byte count can state; with 5
    // more the frame is 260.
    const std::vector<uint8_t> bits = RawExchange(fd, {0x01, 0x02, 0x00, 0x00, 0x07, 0xF8, 0x7B, 0xB8}, 260);
    ASSERT_EQ(bits.size(), 260u); // 2040 discrete inputs
    EXPECT_EQ(bits[2], 0xFF);
    // The lowest input sits in the lowest bit: 0x49 is 0100 1001, bits 0, 3 and 6.
    EXPECT_EQ(bits[3], 0x49) << "inputs 0, 3 and 6 on";
    close(fd);
}

TEST_F(SimPeers, DoubleWordTableAnswersFourBytesPerAddress) {
    StartSim({"--dword-table", "4:1000-1999"});
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    // Cells 1000 and 1001: i << 16 | (i ^ 0xFFFF).
    EXPECT_EQ(peers::RawRequest(ctx, {0x01, 0x03, 0x03, 0xE8, 0x00, 0x02}), "01 03 08 03 E8 FC 17 03 E9 FC 16 CC 8D");
    // Writes one cell at 0x05DC = 1500: the quantity counts cells, so 1 goes with a byte count of
    // 4.
    EXPECT_EQ(peers::RawRequest(ctx, {0x01, 0x10, 0x05, 0xDC, 0x00, 0x01, 0x04, 0xAB, 0xCD, 0x12, 0x34}),
              "01 10 05 DC 00 01 C0 FF");
    EXPECT_EQ(peers::RawRequest(ctx, {0x01, 0x03, 0x05, 0xDC, 0x00, 0x01}), "01 03 04 AB CD 12 34 46 9F");
}

TEST_F(SimPeers, FaultsLookLikeFaultsToLibmodbus) {
    // Each at= names a request by its number, so the reads below must keep this order and number.
    StartSim(
        {"--fault", "crc:at=1", "--fault", "exception:at=2:6", "--fault", "silence:at=3", "--fault", "station:at=4"});
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    modbus_set_response_timeout(ctx, 0, 300000);
    uint16_t reg = 0;
    const int expected[] = {EMBBADCRC, EMBXSBUSY, ETIMEDOUT};
    for (int code : expected) {
        // Cleared so that a code left from the round before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(modbus_read_registers(ctx, 5, 1, &reg), -1);
        EXPECT_EQ(errno, code) << modbus_strerror(errno);
        // Drops whatever is left of a bad answer, which would otherwise be read as the start of
        // the next one.
        modbus_flush(ctx);
    }
    // Another station's answer is not taken for station 1's (libmodbus
    // reports it as a bad slave or waits it out).
    EXPECT_EQ(modbus_read_registers(ctx, 5, 1, &reg), -1);
    modbus_flush(ctx);
    ASSERT_EQ(modbus_read_registers(ctx, 5, 1, &reg), 1) << modbus_strerror(errno);
    EXPECT_EQ(reg, 5);
    // Three reads in the loop, the wrong station's and the good one: libmodbus repeated none by
    // itself.
    EXPECT_EQ(sim_.Requests(), 5);
}

TEST_F(SimPeers, ServesEachStationOfItsListAndNoOther) {
    StartSim({"--station", "1,2,5"});
    uint16_t reg = 0;
    for (int station : {1, 2, 5}) {
        modbus_t *ctx = Master(station);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(modbus_write_register(ctx, 50, static_cast<uint16_t>(station * 100)), 1) << station;
    }
    modbus_t *check = Master(5);
    ASSERT_EQ(modbus_read_registers(check, 50, 1, &reg), 1);
    EXPECT_EQ(reg, 500) << "each station has its own tables";
    modbus_t *absent = Master(3);
    // Silence is the expected result here, so the wait is kept to 200 ms.
    modbus_set_response_timeout(absent, 0, 200000);
    EXPECT_EQ(modbus_read_registers(absent, 50, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// --device: mbsim opens a terminal it is given (here the slave end of a
// pair the test made) and libmodbus's master works the other end.
TEST_F(SimPeers, ServesAGivenDevice) {
    peers::PtyPair pty;
    std::string error;
    ASSERT_TRUE(peers::OpenPtyPair(pty, &error)) << error;
    StartSim({"--device", pty.path, "--baud", "19200", "--parity", "E"});
    EXPECT_EQ(sim_.Path(), pty.path);
    modbus_t *ctx = modbus_new_rtu(pty.path.c_str(), 19200, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    masters_.push_back(ctx);
    modbus_set_slave(ctx, 1);
    // Gives the context the pair's open descriptor in place of modbus_connect, which would open
    // the path mbsim is using.
    modbus_set_socket(ctx, pty.serverFd);
    uint16_t regs[3] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 40, 3, regs), 3) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<uint16_t>(regs, regs + 3), (std::vector<uint16_t>{40, 41, 42}));
    modbus_set_socket(ctx, -1); // the pair's descriptor is the test's to close
    // mbsim ends before the pair is closed, so the line does not vanish under it.
    sim_.Stop();
    peers::ClosePtyPair(pty);
}

TEST_F(SimPeers, EndsCleanlyOnSigterm) {
    StartSim({});
    modbus_t *ctx = Master();
    ASSERT_NE(ctx, nullptr);
    uint16_t reg = 0;
    ASSERT_EQ(modbus_read_registers(ctx, 1, 1, &reg), 1);
    // The read above proves that mbsim was serving, so this result is about how it ends, with a
    // master still on the line.
    EXPECT_EQ(sim_.Stop(), 0);
}

} // namespace
