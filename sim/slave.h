// The slave model of mbsim: the four Modbus tables of each station served,
// the request limits, and the answer to one request frame. Pure: bytes in,
// bytes out, no I/O, so every answer is testable without a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"

namespace mbsim {

constexpr int kTableSize = 65536;
// The driver's largest request, function code 15 with 2040 coils: 7 header
// bytes, 255 data bytes and the CRC; more than the 256 bytes of Modbus over
// serial line section 2.5.1.
constexpr int kMaxFrame = 264;
constexpr int kMaxByteCount = 255; // the one-byte byte count of a PDU
constexpr uint8_t kBroadcastStation = 0;

// Table numbers as the option syntax names them (the classic reference prefixes).
enum Table : uint8_t { kCoils = 0, kDiscreteInputs = 1, kInputRegs = 3, kHoldingRegs = 4 };

// Exception codes, Modbus application protocol section 7.
enum ExceptionCode : uint8_t { kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3, kDeviceFailure = 4 };

// Largest quantities accepted per function code.
struct Limits {
    int readBits;  // function codes 1 and 2
    int readRegs;  // function codes 3 and 4
    int writeBits; // function code 15
    int writeRegs; // function code 16
};
// What a one-byte byte count carries: 255 data bytes of bits, 127 registers;
// the default, for masters that send more than the standard allows.
constexpr Limits kDriverLimits{2040, 127, 2040, 127};
// The application protocol's limits (sections 6.1 to 6.4, 6.11, 6.12).
constexpr Limits kStandardLimits{2000, 125, 1968, 123};

// Addresses first..last of a register table hold one 32-bit value each.
struct DwordRange {
    Table table;
    uint16_t first;
    uint16_t last;
};

struct Station {
    uint8_t id = 1;
    std::vector<uint8_t> coils = std::vector<uint8_t>(kTableSize);
    std::vector<uint8_t> inputs = std::vector<uint8_t>(kTableSize);
    // 16-bit cells use the low half; cells in a double-word range all 32 bits.
    std::vector<uint32_t> inputRegs = std::vector<uint32_t>(kTableSize);
    std::vector<uint32_t> holdingRegs = std::vector<uint32_t>(kTableSize);
    DeviceState device; // diagnostics counters, listen only mode
};

struct Slave {
    std::vector<Station> stations;
    Limits limits = kDriverLimits;
    std::vector<DwordRange> dwords;
    IdentityObjects identity = DefaultIdentity(); // function 43/14, every station alike
};

// What became of one received frame.
enum class Outcome {
    kAnswered,  // a normal response is in the output
    kException, // an exception response is in the output
    kBroadcast, // a broadcast was carried out (writes) or dropped (reads); no response
    kNotForUs,  // a station this slave does not serve; ignored
    kBadFrame,  // too short or a CRC mismatch; ignored
    kSilent,    // a station in listen only mode, or a request left unanswered (diagnostics 04)
};

struct Reply {
    Outcome outcome;
    int length; // bytes in the output, CRC included; 0 when nothing is sent
};

// Serves one request frame (station byte to CRC). The output holds kMaxFrame bytes.
Reply ServeFrame(Slave &slave, const uint8_t *frame, int length, uint8_t *out);

// The station record of `id`, or null.
Station *FindStation(Slave &slave, uint8_t id);

// True when `address` of `table` lies in a double-word range.
bool IsDwordCell(const std::vector<DwordRange> &dwords, Table table, int address);

// Builds a slave serving `ids` with tables of zeros.
Slave MakeSlave(const std::vector<uint8_t> &ids, const Limits &limits, const std::vector<DwordRange> &dwords);

// Writes the CRC of frame[0..length) behind it; returns length + 2.
int AppendCrc(uint8_t *frame, int length);

// True when the last two bytes of frame[0..length) are the CRC of the rest.
bool HasValidCrc(const uint8_t *frame, int length);

// Writes the exception response of `station` to `function` with `code`,
// CRC included; returns its length (5).
int BuildException(uint8_t *out, uint8_t station, uint8_t function, uint8_t code);

} // namespace mbsim
