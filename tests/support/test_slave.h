// A small Modbus RTU slave for write tests: 65536 holding registers and
// 65536 coils, answering function codes 1, 2, 3, 4, 5, 6, 15 and 16 the way
// the Modbus application protocol describes them (2 reads the coils and 4
// the registers, so a read-back through either table sees what a write
// left). It checks the request's CRC with its own bitwise CRC routine, not
// the driver's, and ignores requests for another station or with a bad CRC.
//
//   writetest::SlaveLine line;            // fake port + connection + slave
//   line.slave.regs[100] = 0x4321;
//   MB_WriteBlock(line.conn(), writetest::Addr('W', '4', 100, 14).data(), v, 3);
//   EXPECT_EQ(line.FunctionCodes(), "03 10");
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_port.h"
#include "mbrtu/host.h"
#include "regmap/regmap.h"

namespace writetest {

constexpr uint8_t kNoBit = 0xFF;

// The eight MbAddr bytes: station, kind, area type 0, bit, table code, 24-bit offset.
std::array<uint8_t, 8> Addr(uint8_t kind, uint8_t table, uint32_t offset, uint8_t bit = kNoBit, uint8_t station = 1);

class TestSlave {
public:
    explicit TestSlave(uint8_t station = 1);

    // Answers the port's writes that its script does not cover.
    void Attach(fake::FakePort &port);
    // Leaves requests of this function code unanswered (a silent slave).
    void Mute(uint8_t functionCode) { muted_ = functionCode; }

    std::vector<uint16_t> regs;
    std::vector<uint8_t> coils; // 0 or 1

private:
    static int32_t Respond(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap);
    int32_t Serve(const uint8_t *request, int32_t len, uint8_t *reply);

    uint8_t station_;
    int muted_ = -1;
};

// A fake port, an initialised connection on it (9600 bit/s) with a map whose
// block length is 127 for every station, and a slave answering on it.
struct SlaveLine {
    explicit SlaveLine(int32_t retries = 3);
    PlcConn *conn() { return &tc.conn; }
    // The function code of every request sent, in order: "03 10".
    std::string FunctionCodes() const;
    // Request i as sent, CRC included, in hex.
    std::string Request(size_t i) const;

    fake::FakePort port;
    RegMap map{};
    fake::TestConn tc;
    TestSlave slave;
};

} // namespace writetest
