/*
 * Answers Modbus RTU requests on a fake port with values computed from the requested address, so
 * no register table is stored. The port hands each request to the static responder, which checks
 * and counts it; Serve then builds the reply and CloseFrame adds the CRC. Tests take their
 * expected values from the same pattern functions that Serve uses. Requests works from the port's
 * recorded writes, so it also lists requests that got no answer.
 */
#include "pattern_slave.h"

#include <cstdio>
#include <cstring>

#include "access/access.h"

namespace readtest {

namespace {

constexpr int32_t kReadRequestLen = 8; // with CRC
constexpr int32_t kEchoLen = 6;

uint32_t WordAt(const uint8_t *at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }

void PutWord(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Recomputes the CRC in a copy, because CloseFrame writes into its buffer and the request is
// const. The length bounds keep len - 2 positive and the two CRC bytes inside the copy.
bool HasGoodCrc(const uint8_t *frame, int32_t len) {
    uint8_t copy[300];
    if (len < 4 || len > static_cast<int32_t>(sizeof copy)) {
        return false;
    }
    std::memcpy(copy, frame, static_cast<size_t>(len - 2));
    CloseFrame(copy, len - 2);
    return copy[len - 2] == frame[len - 2] && copy[len - 1] == frame[len - 1];
}

} // namespace

MbAddr Address(uint8_t kind, uint8_t table, uint32_t offset, uint8_t station, uint8_t areaType, uint8_t bit) {
    const uint8_t bytes[8] = {station,
                              kind,
                              areaType,
                              bit,
                              table,
                              static_cast<uint8_t>(offset),
                              static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset >> 16)};
    MbAddr addr = 0;
    // Byte 7 goes in first and ends on top, so the station is the lowest byte: Address('W', '4',
    // 100) gives 0x00006434FF005701.
    for (int i = 7; i >= 0; --i) {
        addr = addr << 8 | bytes[i];
    }
    return addr;
}

int32_t ReadWrite(PlcConn *conn, MbAddr addr, int32_t direction, uint16_t *values, int32_t count) {
    return PLC_ReadWrite(conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), direction, values, count,
                         0);
}

uint16_t RegisterAt(uint32_t address) { return static_cast<uint16_t>(address); }
uint16_t BitAt(uint32_t address) { return address % 3 == 0 ? 1 : 0; }
uint16_t DwordValueAt(uint32_t address, int half) {
    // The halves are complements, so a swap or a repeated half shows: address 100 has low word
    // 0xFF9B and high word 0x0064.
    return half == 0 ? static_cast<uint16_t>(~address) : static_cast<uint16_t>(address);
}

int32_t CloseFrame(uint8_t *frame, int32_t len) {
    uint16_t crc = 0xFFFF;
    for (int32_t i = 0; i < len; ++i) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    // Modbus RTU sends the CRC low byte first. The caller's buffer needs two bytes of room past
    // len.
    frame[len] = static_cast<uint8_t>(crc & 0xFF);
    frame[len + 1] = static_cast<uint8_t>(crc >> 8);
    return len + 2;
}

void PatternSlave::Attach(fake::FakePort &port) { port.SetResponder(&PatternSlave::Respond, this); }

int32_t PatternSlave::Respond(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap) {
    PatternSlave &self = *static_cast<PatternSlave *>(ctx);
    // A rejected request returns before the counter moves, so it does not use up the AnswerOnly
    // limit; accepted writes count as well as reads.
    if (self.answered_ >= self.limit_ || len < kReadRequestLen || !HasGoodCrc(request, len)) {
        return -1;
    }
    ++self.answered_;
    return self.Serve(request, reply, cap);
}

int32_t PatternSlave::Serve(const uint8_t *req, uint8_t *reply, int32_t cap) const {
    const uint8_t fc = req[1];
    const uint32_t start = WordAt(req + 2);
    const uint32_t qty = WordAt(req + 4);
    // For a write these six bytes are the whole reply before the CRC. For a read only station and
    // function code stay; the byte count and data overwrite the rest.
    std::memcpy(reply, req, kEchoLen);
    if (fc == 5 || fc == 6 || fc == 15 || fc == 16) {
        return CloseFrame(reply, kEchoLen);
    }
    const bool bits = fc == 1 || fc == 2;
    // 10 bits take 2 bytes; 46 quantities take 92 bytes, or 184 as dwords.
    const uint32_t dataLen = bits ? (qty + 7) / 8 : qty * (dwords_ ? 4 : 2);
    // The 5 is three header bytes plus two CRC bytes. The byte count is a single byte, so 127
    // registers (254) pass and 128 (256) get silence.
    if (fc < 1 || fc > 4 || static_cast<int32_t>(dataLen) + 5 > cap || dataLen > 255) {
        return -1;
    }
    uint8_t *data = reply + 3;
    reply[2] = static_cast<uint8_t>(dataLen);
    std::memset(data, 0, dataLen);
    for (uint32_t i = 0; i < qty; ++i) {
        // Addresses wrap at 16 bits: two quantities from 65535 are 65535 and 0.
        const uint32_t a = (start + i) & 0xFFFF;
        if (bits) {
            // The first address lands in bit 0: four bits from address 3 are 1, 0, 0, 1 and give
            // 0x09.
            data[i / 8] = static_cast<uint8_t>(data[i / 8] | BitAt(a) << (i % 8));
        } else if (dwords_) {
            // The high word goes first, so quantity 100 is sent as 00 64 FF 9B. The address
            // advances by one per quantity, not per word.
            PutWord(data + 4 * i, DwordValueAt(a, 1));
            PutWord(data + 4 * i + 2, DwordValueAt(a, 0));
        } else {
            PutWord(data + 2 * i, RegisterAt(a));
        }
    }
    return CloseFrame(reply, 3 + static_cast<int32_t>(dataLen));
}

std::string Requests(const fake::FakePort &port) {
    std::string out;
    char item[32];
    for (const fake::Event &e : port.Events()) {
        // Shorter writes are skipped because the line below reads bytes 1 to 5.
        if (e.kind != fake::Ev::Write || e.len < 6) {
            continue;
        }
        std::snprintf(item, sizeof item, "%02X %u+%u", e.bytes[1], WordAt(&e.bytes[2]), WordAt(&e.bytes[4]));
        if (!out.empty()) {
            out += ' ';
        }
        out += item;
    }
    return out;
}

} // namespace readtest
