/*
 * Simulates a Modbus RTU station whose registers and coils live in memory, where a test can preset
 * and inspect them. The responder checks length, station and CRC, then passes the request without
 * its CRC to Serve. Serve reads or changes the tables and returns the reply length, and CloseFrame
 * adds the CRC. SlaveLine ties port, map, connection and slave together and reports the sent
 * requests from the port's writes.
 */
#include "test_slave.h"

#include <cstring>

namespace writetest {

namespace {

constexpr size_t kTableSize = 65536;

// CRC-16/MODBUS bit by bit, kept apart from the driver's table-driven one.
uint16_t ComputeCrc(const uint8_t *data, int32_t len) {
    uint16_t crc = 0xFFFF;
    for (int32_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

int32_t CloseFrame(uint8_t *frame, int32_t len) {
    const uint16_t crc = ComputeCrc(frame, len);
    frame[len] = static_cast<uint8_t>(crc & 0xFF);
    frame[len + 1] = static_cast<uint8_t>(crc >> 8);
    return len + 2;
}

uint32_t WordAt(const uint8_t *at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }

// Quantities whose data, asked for or carried, fits one byte count and is
// present in the request.
bool FitsTheFrame(uint8_t fc, uint32_t qty, int32_t len) {
    switch (fc) {
    case 1:
    case 2:
        // 2040 bits fill 255 bytes, the largest value of the one-byte count.
        return qty <= 2040;
    case 3:
    case 4:
        return qty <= 127;
    case 15:
        // Here len excludes the CRC. Seven bytes precede the data: station, function, start,
        // quantity and byte count, so 10 coils need at least 9 bytes.
        return len >= 7 + static_cast<int32_t>((qty + 7) / 8);
    case 16:
        return len >= 7 + 2 * static_cast<int32_t>(qty);
    default:
        return true;
    }
}

} // namespace

std::array<uint8_t, 8> Addr(uint8_t kind, uint8_t table, uint32_t offset, uint8_t bit, uint8_t station) {
    return {station,
            kind,
            0,
            bit,
            table,
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset >> 16)};
}

// With 65536 elements each 16-bit start address is a valid index; only start plus an offset needs
// the modulo.
TestSlave::TestSlave(uint8_t station) : regs(kTableSize, 0), coils(kTableSize, 0), station_(station) {}

void TestSlave::Attach(fake::FakePort &port) { port.SetResponder(&TestSlave::Respond, this); }

int32_t TestSlave::Respond(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap) {
    // The length test comes first because the CRC test indexes from the end. The CRC arrives low
    // byte first, so the last byte is the one shifted up.
    if (len < 4 || len > cap || request[0] != static_cast<TestSlave *>(ctx)->station_ ||
        ComputeCrc(request, len - 2) != (request[len - 2] | request[len - 1] << 8)) {
        return -1;
    }
    const int32_t n = static_cast<TestSlave *>(ctx)->Serve(request, len - 2, reply);
    return n < 0 ? -1 : CloseFrame(reply, n);
}

// Builds the answer without CRC; -1 for none. Writes echo bytes 0..5.
int32_t TestSlave::Serve(const uint8_t *req, int32_t len, uint8_t *reply) {
    const uint8_t fc = req[1];
    // muted_ is an int that starts at -1, which no function code byte equals, so nothing is muted
    // until Mute is called.
    if (fc == muted_ || len < 6) {
        return -1;
    }
    const uint32_t start = WordAt(req + 2);
    const uint32_t qty = WordAt(req + 4);
    std::memcpy(reply, req, 6);
    // This runs before the switch, so a refused write leaves the tables unchanged.
    if (!FitsTheFrame(fc, qty, len)) {
        // An exception reply sets the top bit of the function code, 0x10 becoming 0x90, and
        // carries one code byte: three bytes before the CRC.
        reply[1] = static_cast<uint8_t>(fc | 0x80);
        reply[2] = 3; // illegal data value
        return 3;
    }
    switch (fc) {
    case 1:
    case 2:
        reply[2] = static_cast<uint8_t>((qty + 7) / 8);
        std::memset(reply + 3, 0, reply[2]);
        for (uint32_t k = 0; k < qty; ++k) {
            reply[3 + k / 8] = static_cast<uint8_t>(reply[3 + k / 8] | coils[(start + k) % kTableSize] << (k % 8));
        }
        return 3 + reply[2];
    case 3:
    case 4:
        reply[2] = static_cast<uint8_t>(2 * qty);
        for (uint32_t i = 0; i < qty; ++i) {
            reply[3 + 2 * i] = static_cast<uint8_t>(regs[(start + i) % kTableSize] >> 8);
            reply[4 + 2 * i] = static_cast<uint8_t>(regs[(start + i) % kTableSize]);
        }
        return 3 + 2 * static_cast<int32_t>(qty);
    case 5:
        // The request carries FF 00 for on; any other high byte switches the coil off here.
        coils[start] = req[4] == 0xFF ? 1 : 0;
        return 6;
    case 6:
        regs[start] = static_cast<uint16_t>(qty);
        return 6;
    case 15:
        for (uint32_t k = 0; k < qty; ++k) {
            // Unpacks bit 0 first: a data byte 0x05 sets coils start and start + 2 and clears the
            // other six. Two coils from 65535 land at 65535 and 0.
            coils[(start + k) % kTableSize] = (req[7 + k / 8] >> (k % 8)) & 1;
        }
        return 6;
    case 16:
        for (uint32_t i = 0; i < qty; ++i) {
            regs[(start + i) % kTableSize] = static_cast<uint16_t>(WordAt(req + 7 + 2 * i));
        }
        return 6;
    default:
        reply[1] = static_cast<uint8_t>(fc | 0x80);
        reply[2] = 1; // illegal function
        return 3;
    }
}

// port and map are declared before tc, so both are constructed when tc receives them.
SlaveLine::SlaveLine(int32_t retries) : tc(port, &map, 9600, retries) {
    std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
    slave.Attach(port);
}

std::string SlaveLine::FunctionCodes() const {
    std::vector<uint8_t> codes;
    for (const std::vector<uint8_t> &w : port.Writes()) {
        // A write too short to hold a function code shows as 00, so positions still match the
        // index that Request takes.
        codes.push_back(w.size() > 1 ? w[1] : 0);
    }
    return fake::ToHex(codes);
}

std::string SlaveLine::Request(size_t i) const {
    const std::vector<std::vector<uint8_t>> writes = port.Writes();
    return i < writes.size() ? fake::ToHex(writes[i]) : std::string("(none)");
}

} // namespace writetest
