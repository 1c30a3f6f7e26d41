// mbsim --pace as a multi-drop line, checked with libmodbus's RTU master:
// frames told apart by silence, requests that follow bus traffic too
// closely dropped by every station, several stations that hear everything
// and answer their own address, broadcasts, the standard's quantities, a
// turnaround delay and an answer that comes after the master's time-out.
// End-to-end on a pseudo-terminal, so the pauses between requests are real.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_peers.h"

namespace {

constexpr int kBaud = 19200;
// Longer than 3.5 characters at 19200 bit/s (2005 us), with room for the
// scheduler: the master's own silent interval between requests.
constexpr auto kQuiet = std::chrono::milliseconds(6);

class SimBus : public ::testing::Test {
protected:
    void StartSim(std::vector<std::string> args, int baud = kBaud) {
        baud_ = baud;
        args.insert(args.begin(), {"--init", "index", "--pace", "--baud", std::to_string(baud)});
        std::string error;
        ASSERT_TRUE(sim_.Start(MBSIM_PATH, args, &error)) << error;
    }
    modbus_t *Master(int station, int timeoutMs = 200) {
        std::string error;
        modbus_t *ctx = peers::OpenModbusMaster(sim_.Path(), baud_, station, &error);
        EXPECT_NE(ctx, nullptr) << error;
        if (ctx != nullptr) {
            modbus_set_response_timeout(ctx, 0, static_cast<uint32_t>(timeoutMs) * 1000);
            masters_.push_back(ctx);
        }
        return ctx;
    }
    void TearDown() override {
        for (modbus_t *ctx : masters_) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    // How often text stands in mbsim's log, once it holds at least expected
    // of them or a second has passed: mbsim logs an answer after sending it,
    // so the master may have it before the line is written.
    int Count(const std::string &text, int expected) const {
        int n = 0;
        for (int waited = 0; waited <= 1000; waited += 10) {
            const std::string log = sim_.Log();
            n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
                ++n;
            }
            if (n >= expected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return n;
    }
    peers::SimProcess sim_;
    std::vector<modbus_t *> masters_;
    int baud_ = kBaud;
};

// libmodbus sends its next request as soon as the answer is in; on a strict
// bus that request is the tail of the answer, and no station takes it. At
// 1200 bit/s the silent interval is 32 ms, so a loaded machine still sends
// the second request well inside it.
TEST_F(SimBus, StrictBusDropsARequestThatFollowsAnAnswerTooClosely) {
    constexpr int kSlowBaud = 1200;
    constexpr auto kSlowQuiet = std::chrono::milliseconds(80);
    StartSim({"--strict", "--station", "1,2"}, kSlowBaud);
    modbus_t *one = Master(1, 1000);
    modbus_t *two = Master(2, 1000);
    ASSERT_NE(two, nullptr);
    uint16_t reg = 0;
    ASSERT_EQ(modbus_read_registers(one, 7, 1, &reg), 1) << modbus_strerror(errno);
    EXPECT_EQ(modbus_read_registers(two, 8, 1, &reg), -1) << "sent at once after the answer";
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(Count("dropped by every station", 1), 1) << sim_.Log();
    std::this_thread::sleep_for(kSlowQuiet); // the bus falls silent
    ASSERT_EQ(modbus_read_registers(two, 8, 1, &reg), 1) << modbus_strerror(errno);
    EXPECT_EQ(reg, 8);
}

// Without --strict the bus keeps the same timing but takes every request.
TEST_F(SimBus, LenientBusTakesRequestsBackToBack) {
    StartSim({"--station", "1,2"});
    modbus_t *one = Master(1);
    modbus_t *two = Master(2);
    ASSERT_NE(two, nullptr);
    uint16_t reg = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(modbus_read_registers(i % 2 == 0 ? one : two, i, 1, &reg), 1) << i << ": " << modbus_strerror(errno);
        EXPECT_EQ(reg, i);
    }
    EXPECT_EQ(Count("dropped", 0), 0) << sim_.Log();
}

// Every station hears every frame and answers its own address only; each
// has tables of its own.
TEST_F(SimBus, StationsAnswerTheirOwnAddressOnly) {
    StartSim({"--strict", "--station", "1,2,3"});
    uint16_t reg = 0;
    for (int station : {1, 2, 3}) {
        modbus_t *ctx = Master(station);
        ASSERT_NE(ctx, nullptr);
        std::this_thread::sleep_for(kQuiet);
        ASSERT_EQ(modbus_write_register(ctx, 50, static_cast<uint16_t>(station * 100)), 1) << modbus_strerror(errno);
    }
    for (int station : {3, 1, 2}) {
        std::this_thread::sleep_for(kQuiet);
        ASSERT_EQ(modbus_read_registers(Master(station), 50, 1, &reg), 1) << modbus_strerror(errno);
        EXPECT_EQ(reg, station * 100);
    }
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(modbus_read_registers(Master(4), 50, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(Count("other station, ignored", 1), 1) << sim_.Log();
    EXPECT_EQ(Count("dropped", 0), 0) << sim_.Log();
}

// A write to station 0 is carried out by every station and answered by
// none; a read from station 0 is dropped.
TEST_F(SimBus, BroadcastWritesReachEveryStationAndGetNoAnswer) {
    StartSim({"--strict", "--station", "1,2,3"});
    modbus_t *all = Master(MODBUS_BROADCAST_ADDRESS);
    ASSERT_NE(all, nullptr);
    // libmodbus waits for an answer to a broadcast too, so the request goes
    // out raw, with no wait: function code 16, 2 registers from 300.
    const uint8_t write[] = {0x00, 0x10, 0x01, 0x2C, 0x00, 0x02, 0x04, 0xBE, 0xEF, 0x12, 0x34};
    ASSERT_GT(modbus_send_raw_request(all, const_cast<uint8_t *>(write), sizeof write), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the stations carry it out
    uint16_t regs[2] = {};
    for (int station : {1, 2, 3}) {
        std::this_thread::sleep_for(kQuiet);
        ASSERT_EQ(modbus_read_registers(Master(station), 300, 2, regs), 2) << modbus_strerror(errno);
        EXPECT_EQ(regs[0], 0xBEEF);
        EXPECT_EQ(regs[1], 0x1234);
    }
    EXPECT_EQ(Count("broadcast, no answer", 1), 1) << sim_.Log();
    EXPECT_EQ(Count(" tx ", 3), 3) << "one answer per station's read, none to the broadcast\n" << sim_.Log();
}

// The standard's quantities and no more: 125 registers or 62 double words
// read, 123 registers or 61 double words written; above, exception 03.
TEST_F(SimBus, QuantitiesAboveTheStandardGetException3) {
    StartSim({"--strict", "--dword-table", "4:1000-1999"});
    modbus_t *ctx = Master(1);
    ASSERT_NE(ctx, nullptr);
    struct Case {
        const char *what;
        std::vector<uint8_t> request;
        const char *answerStarts;
    };
    // 62 double words written would make a frame of 257 bytes, which
    // libmodbus does not send; the slave model's tests cover it.
    std::vector<uint8_t> write61(6 + 1 + 61 * 4, 0);
    const uint8_t head61[] = {0x01, 0x10, 0x03, 0xE8, 0x00, 0x3D, 0xF4};
    std::copy(std::begin(head61), std::end(head61), write61.begin());
    const Case cases[] = {
        {"125 registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x7D}, "01 03 FA"},
        {"126 registers", {0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}, "01 83 03"},
        {"2000 coils", {0x01, 0x01, 0x00, 0x00, 0x07, 0xD0}, "01 01 FA"},
        {"2001 coils", {0x01, 0x01, 0x00, 0x00, 0x07, 0xD1}, "01 81 03"},
        {"62 double words", {0x01, 0x03, 0x03, 0xE8, 0x00, 0x3E}, "01 03 F8"},
        {"63 double words", {0x01, 0x03, 0x03, 0xE8, 0x00, 0x3F}, "01 83 03"},
        {"61 double words written", write61, "01 10 03 E8 00 3D"},
    };
    for (const Case &c : cases) {
        std::this_thread::sleep_for(kQuiet);
        const std::string answer = peers::RawRequest(ctx, c.request);
        EXPECT_EQ(answer.rfind(c.answerStarts, 0), 0u) << c.what << ": " << answer;
    }
}

// --delay comes on top of the 3.5 characters a station waits before it
// answers.
TEST_F(SimBus, TurnaroundDelayHoldsTheAnswerBack) {
    StartSim({"--strict", "--delay", "80"});
    modbus_t *ctx = Master(1, 500);
    ASSERT_NE(ctx, nullptr);
    uint16_t reg = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(modbus_read_registers(ctx, 9, 1, &reg), 1) << modbus_strerror(errno);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_EQ(reg, 9);
}

// A late answer comes after the master gave up on it, when the master has
// moved on: it meets the next exchange on the line.
TEST_F(SimBus, ALateAnswerArrivesAfterTheMastersTimeOut) {
    StartSim({"--strict", "--fault", "late:at=1:300"});
    modbus_t *ctx = Master(1, 100);
    ASSERT_NE(ctx, nullptr);
    uint16_t reg = 0;
    EXPECT_EQ(modbus_read_registers(ctx, 5, 1, &reg), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    std::this_thread::sleep_for(kQuiet);
    ASSERT_EQ(modbus_read_registers(ctx, 6, 1, &reg), 1) << "the next request is answered in its turn";
    EXPECT_EQ(reg, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    int waiting = 0;
    ioctl(modbus_get_socket(ctx), FIONREAD, &waiting);
    EXPECT_EQ(waiting, 7) << "the late answer to the first request came after all\n" << sim_.Log();
    EXPECT_EQ(Count("fault late", 1), 1) << sim_.Log();
}

} // namespace
