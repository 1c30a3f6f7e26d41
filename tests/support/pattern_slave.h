// Helpers for the read-path tests: an MbAddr stated field by field, the
// slot-3 call with it, and a slave whose every address holds a value derived
// from the address, so each stored value tells where it was read from:
//
//   register a           a & 0xFFFF
//   bit a                1 when a % 3 == 0, else 0
//   32-bit quantity a    high word a & 0xFFFF, low word ~a & 0xFFFF (the
//                        slave answers 4 data bytes per quantity)
//
//   readtest::PatternSlave slave;
//   slave.Attach(port);
//   readtest::ReadWrite(&conn, readtest::Address('W', '4', 100), 0, values, 300);
//   EXPECT_EQ(readtest::Requests(port), "03 100+127 03 227+127 03 354+46");
//
// The slave answers reads (function codes 1 to 4) from the start address of
// the request, echoes writes (5, 6, 15, 16), computes its CRCs bit by bit
// apart from the driver's, and allocates nothing while it answers.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "fake_port.h"
#include "mbrtu/host.h"

namespace readtest {

constexpr uint8_t kNoBit = 0xFF;

MbAddr Address(uint8_t kind, uint8_t table, uint32_t offset, uint8_t station = 1, uint8_t areaType = 0,
               uint8_t bit = kNoBit);

// PLC_ReadWrite with the address split into its two halves as a host does.
int32_t ReadWrite(PlcConn *conn, MbAddr addr, int32_t direction, uint16_t *values, int32_t count);

// What the pattern above gives for each value a read stores.
uint16_t RegisterAt(uint32_t address);
uint16_t BitAt(uint32_t address);
uint16_t DwordValueAt(uint32_t address, int half); // half 0: low word, 1: high word

class PatternSlave {
public:
    // Register reads answer with 32-bit quantities when `dwords` is set.
    explicit PatternSlave(bool dwords = false) : dwords_(dwords) {}
    void Attach(fake::FakePort &port);
    // Answers the first `count` requests only; the rest get silence.
    void AnswerOnly(int count) { limit_ = count; }

private:
    static int32_t Respond(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap);
    int32_t Serve(const uint8_t *request, uint8_t *reply, int32_t cap) const;

    bool dwords_;
    int answered_ = 0;
    int limit_ = INT_MAX;
};

// Every request sent, as "<function code hex> <start>+<quantity>", blank
// separated; resends appear each time.
std::string Requests(const fake::FakePort &port);

// Appends the CRC-16/MODBUS of frame[0..len), computed bit by bit; returns len + 2.
int32_t CloseFrame(uint8_t *frame, int32_t len);

} // namespace readtest
