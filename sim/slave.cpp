/*
 * Answers Modbus RTU frames from a model of one or more stations held in memory. ServeFrame checks
 * the frame and counts it for the stations, then either runs a broadcast write on all of them or
 * finds the addressed one and passes the request to ServeFunction. The handler chosen there writes
 * its data behind the space left for station and function code and returns an Answer, which
 * ServeFrame turns into a complete frame with CRC. The register and coil handlers finish their
 * checks before they touch a cell, so a refused write changes nothing.
 */
#include "slave.h"

#include <cstddef>

#include "rtu/crc.h"

namespace mbsim {
namespace {

// The single writes test against this too, as their address and value also fill four bytes.
constexpr int kReadRequestData = 4;  // start address and quantity
constexpr int kEchoLength = 4;       // what a multiple write's answer repeats: start address and quantity
constexpr int kMultiWriteHeader = 5; // start address, quantity, byte count
// The division rounds down, so only whole double words count.
constexpr int kMaxDwordsPerPdu = kMaxByteCount / 4;
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;

enum Function : uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegs = 3,
    kReadInputRegs = 4,
    kWriteSingleCoil = 5,
    kWriteSingleReg = 6,
    kWriteCoils = 15,
    kWriteRegs = 16,
};

// A request PDU after the function code.
struct Request {
    uint8_t function;
    // Points into the frame given to ServeFrame, so a Request must not outlive that buffer.
    const uint8_t *data;
    // Excludes station, function code and CRC. It is 0 for the shortest frame, so handlers test it
    // before they read `data`.
    int length;
};

// The result of one function: response data length after the function code,
// or an exception code.
struct Answer {
    // 0 means no exception; `length` then holds the data length or kNoAnswer.
    uint8_t exception;
    int length;
};

// Negative, so that it cannot be mistaken for a real length or for the 0 that Fail sets.
constexpr int kNoAnswer = -1; // Answer::length of a request left unanswered

constexpr Answer Fail(uint8_t code) { return Answer{code, 0}; }
constexpr Answer Ok(int length) { return Answer{0, length}; }

uint16_t ReadBe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Only the low 16 bits of `v` are written; a caller with a 32-bit value shifts the upper half down
// first.
void WriteBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

bool IsWrite(uint8_t function) {
    return function == kWriteSingleCoil || function == kWriteSingleReg || function == kWriteCoils ||
           function == kWriteRegs;
}

// The sum is an int, so start 65535 with quantity 2 gives 65537 and fails instead of wrapping
// round to 1.
bool FitsTable(int start, int quantity) { return start + quantity <= kTableSize; }

// Whether addresses start..start+quantity-1 are all 16-bit cells (0), all
// double-word cells (1), or mixed (-1).
int ClassifyCells(const std::vector<DwordRange> &dwords, Table table, int start, int quantity) {
    // The first cell is looked up without a test, so quantity must be at least 1. With a range
    // 100-199, two cells from 99 differ at address 100 and give -1, while two from 100 give 1.
    const bool first = IsDwordCell(dwords, table, start);
    for (int a = start + 1; a < start + quantity; ++a) {
        if (IsDwordCell(dwords, table, a) != first) {
            return -1;
        }
    }
    return first ? 1 : 0;
}

std::vector<uint32_t> &RegisterTable(Station &station, Table table) {
    return table == kInputRegs ? station.inputRegs : station.holdingRegs;
}

// Packs one bit per cell, lowest bit first, behind a byte count. Ten bits take (10 + 7) / 8 = 2
// bytes, and the tenth, k = 9, lands in out[2] as bit 1. `limit` must not exceed 2040, or the
// count would not fit its byte.
Answer ReadBits(const std::vector<uint8_t> &bits, int limit, const Request &req, uint8_t *out) {
    if (req.length != kReadRequestData) {
        return Fail(kIllegalValue);
    }
    const int start = ReadBe16(req.data);
    const int quantity = ReadBe16(req.data + 2);
    if (quantity < 1 || quantity > limit) {
        return Fail(kIllegalValue);
    }
    if (!FitsTable(start, quantity)) {
        return Fail(kIllegalAddress);
    }
    const int bytes = (quantity + 7) / 8;
    out[0] = static_cast<uint8_t>(bytes);
    // The loop below only sets bits, and the caller's buffer is not initialised, so the bytes are
    // cleared first. This also leaves the unused high bits of the last byte at zero.
    for (int i = 0; i < bytes; ++i) {
        out[1 + i] = 0;
    }
    for (int k = 0; k < quantity; ++k) {
        if (bits[start + k]) {
            out[1 + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        }
    }
    return Ok(1 + bytes);
}

Answer ReadRegisters(const Slave &slave, Station &station, Table table, const Request &req, uint8_t *out) {
    if (req.length != kReadRequestData) {
        return Fail(kIllegalValue);
    }
    const int start = ReadBe16(req.data);
    const int quantity = ReadBe16(req.data + 2);
    if (quantity < 1 || quantity > slave.limits.readRegs) {
        return Fail(kIllegalValue);
    }
    if (!FitsTable(start, quantity)) {
        return Fail(kIllegalAddress);
    }
    // In a double-word range one address is one 32-bit value, so `quantity` counts values there. A
    // span that mixes both kinds has no single item width and is refused as an illegal address.
    const int cells = ClassifyCells(slave.dwords, table, start, quantity);
    if (cells < 0) {
        return Fail(kIllegalAddress);
    }
    // A double word takes the room of two registers.
    if (cells == 1 && (quantity > kMaxDwordsPerPdu || 2 * quantity > slave.limits.readRegs)) {
        // At a read limit of 125, 63 double words count as 126 registers and are refused.
        return Fail(kIllegalValue);
    }
    const std::vector<uint32_t> &regs = RegisterTable(station, table);
    // Leaves out[0] for the byte count, which is worked out at the end from how far `p` has moved.
    // Three double words give a count of 12 and an answer length of 13.
    uint8_t *p = out + 1;
    for (int k = 0; k < quantity; ++k) {
        const uint32_t v = regs[start + k];
        if (cells == 1) {
            // High word first: 0x12345678 goes out as 12 34 56 78.
            WriteBe16(p, v >> 16);
            p += 2;
        }
        WriteBe16(p, v & 0xFFFF);
        p += 2;
    }
    out[0] = static_cast<uint8_t>(p - (out + 1));
    return Ok(static_cast<int>(p - out));
}

Answer WriteSingleCoil(Station &station, const Request &req, uint8_t *out) {
    if (req.length != kReadRequestData) {
        return Fail(kIllegalValue);
    }
    const uint16_t value = ReadBe16(req.data + 2);
    if (value != kCoilOn && value != kCoilOff) {
        return Fail(kIllegalValue);
    }
    // The address is used as it comes, without FitsTable, so the table must have a cell for every
    // 16-bit address. The same holds for the single register write.
    station.coils[ReadBe16(req.data)] = value == kCoilOn ? 1 : 0;
    for (int i = 0; i < req.length; ++i) {
        out[i] = req.data[i];
    }
    return Ok(req.length);
}

// A double-word cell takes the 16-bit value as its whole 32-bit value.
Answer WriteSingleRegister(Station &station, const Request &req, uint8_t *out) {
    if (req.length != kReadRequestData) {
        return Fail(kIllegalValue);
    }
    // Assigns the whole cell, so a double word of 0x00012345 written with 7 becomes 7, with
    // nothing left of its upper half.
    station.holdingRegs[ReadBe16(req.data)] = ReadBe16(req.data + 2);
    for (int i = 0; i < req.length; ++i) {
        out[i] = req.data[i];
    }
    return Ok(req.length);
}

Answer WriteCoils(const Slave &slave, Station &station, const Request &req, uint8_t *out) {
    // The byte count at data[4] may be read only once the header is known to be there.
    if (req.length < kMultiWriteHeader) {
        return Fail(kIllegalValue);
    }
    const int start = ReadBe16(req.data);
    const int quantity = ReadBe16(req.data + 2);
    const int bytes = req.data[4];
    // The byte count has to agree both with the quantity and with what arrived: 10 coils need a
    // count of 2 and a request length of 5 + 2 = 7.
    if (quantity < 1 || quantity > slave.limits.writeBits || bytes != (quantity + 7) / 8 ||
        req.length != kMultiWriteHeader + bytes) {
        return Fail(kIllegalValue);
    }
    if (!FitsTable(start, quantity)) {
        return Fail(kIllegalAddress);
    }
    const uint8_t *bits = req.data + kMultiWriteHeader;
    for (int k = 0; k < quantity; ++k) {
        // The reverse of the packing in ReadBits; spare bits in the last byte are ignored.
        station.coils[start + k] = (bits[k / 8] >> (k % 8)) & 1;
    }
    for (int i = 0; i < kEchoLength; ++i) {
        out[i] = req.data[i];
    }
    return Ok(kEchoLength);
}

// In a double-word range the quantity counts 32-bit values, four data bytes each.
Answer WriteRegisters(const Slave &slave, Station &station, const Request &req, uint8_t *out) {
    if (req.length < kMultiWriteHeader) {
        return Fail(kIllegalValue);
    }
    const int start = ReadBe16(req.data);
    const int quantity = ReadBe16(req.data + 2);
    const int bytes = req.data[4];
    if (quantity < 1 || quantity > slave.limits.writeRegs) {
        return Fail(kIllegalValue);
    }
    if (!FitsTable(start, quantity)) {
        return Fail(kIllegalAddress);
    }
    // The width of a value depends on the cells addressed, so the byte count can be checked only
    // after this. A bad address is thus reported before a wrong byte count, unlike in WriteCoils.
    const int cells = ClassifyCells(slave.dwords, kHoldingRegs, start, quantity);
    if (cells < 0) {
        return Fail(kIllegalAddress);
    }
    const int width = cells == 1 ? 4 : 2;
    if (cells == 1 && 2 * quantity > slave.limits.writeRegs) {
        return Fail(kIllegalValue); // a double word takes the room of two registers
    }
    // Two double words need a byte count of 2 * 4 = 8 and a request length of 13.
    if (bytes != quantity * width || req.length != kMultiWriteHeader + bytes) {
        return Fail(kIllegalValue);
    }
    const uint8_t *p = req.data + kMultiWriteHeader;
    for (int k = 0; k < quantity; ++k, p += width) {
        // The bytes 00 01 86 A0 store 100000 in one double-word cell. The cast before the shift
        // keeps a high word above 0x7FFF out of the sign bit of an int.
        station.holdingRegs[start + k] =
            width == 4 ? static_cast<uint32_t>(ReadBe16(p)) << 16 | ReadBe16(p + 2) : ReadBe16(p);
    }
    for (int i = 0; i < kEchoLength; ++i) {
        out[i] = req.data[i];
    }
    return Ok(kEchoLength);
}

Answer ServeFunction(const Slave &slave, Station &station, const Request &req, uint8_t *out) {
    if (IsDeviceFunction(req.function)) {
        const DeviceAnswer answer =
            ServeDeviceFunction(station.device, slave.identity, station.id, req.function, req.data, req.length, out);
        // Translates the separate noAnswer flag into the length value that ServeFrame looks for.
        return answer.noAnswer ? Answer{0, kNoAnswer} : Answer{answer.exception, answer.length};
    }
    switch (req.function) {
    case kReadCoils:
        return ReadBits(station.coils, slave.limits.readBits, req, out);
    case kReadDiscreteInputs:
        return ReadBits(station.inputs, slave.limits.readBits, req, out);
    case kReadHoldingRegs:
        return ReadRegisters(slave, station, kHoldingRegs, req, out);
    case kReadInputRegs:
        return ReadRegisters(slave, station, kInputRegs, req, out);
    case kWriteSingleCoil:
        return WriteSingleCoil(station, req, out);
    case kWriteSingleReg:
        return WriteSingleRegister(station, req, out);
    case kWriteCoils:
        return WriteCoils(slave, station, req, out);
    case kWriteRegs:
        return WriteRegisters(slave, station, req, out);
    default:
        return Fail(kIllegalFunction);
    }
}

// Every station carries out a broadcast write; nothing is answered.
void ServeBroadcast(Slave &slave, const Request &req) {
    // Nobody could use the result of a broadcast read, so anything but the four write functions is
    // dropped here, the device functions included.
    if (!IsWrite(req.function)) {
        return;
    }
    // The handlers need somewhere to put their answer. Each station overwrites it and nothing is
    // sent, so a station that refuses the write does so unheard.
    uint8_t scratch[kMaxFrame];
    for (Station &station : slave.stations) {
        ServeFunction(slave, station, req, scratch);
    }
}

} // namespace

// The pointer leads into slave.stations and is valid only until that vector is resized. If an id
// occurs twice, the first station answers.
Station *FindStation(Slave &slave, uint8_t id) {
    for (Station &station : slave.stations) {
        if (station.id == id) {
            return &station;
        }
    }
    return nullptr;
}

bool IsDwordCell(const std::vector<DwordRange> &dwords, Table table, int address) {
    for (const DwordRange &range : dwords) {
        if (range.table == table && address >= range.first && address <= range.last) {
            return true;
        }
    }
    return false;
}

// The identity objects are not among the arguments and stay as Slave initialises them, so a caller
// with its own sets them afterwards.
Slave MakeSlave(const std::vector<uint8_t> &ids, const Limits &limits, const std::vector<DwordRange> &dwords) {
    Slave slave;
    slave.limits = limits;
    slave.dwords = dwords;
    slave.stations.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        slave.stations[i].id = ids[i];
    }
    return slave;
}

// The buffer needs two spare bytes after `length`; the result is the length with the CRC.
int AppendCrc(uint8_t *frame, int length) {
    MB_AppendCrc(frame, length);
    return length + 2;
}

// The length test comes first so that the CRC covers at least one byte and length - 2 cannot go
// negative.
bool HasValidCrc(const uint8_t *frame, int length) { return length >= 3 && MB_CheckCrc(frame, length - 2) == 1; }

int BuildException(uint8_t *out, uint8_t station, uint8_t function, uint8_t code) {
    out[0] = station;
    // The high bit marks an exception, so function 3 is answered as 0x83. The finished frame is
    // five bytes long.
    out[1] = static_cast<uint8_t>(function | 0x80);
    out[2] = code;
    return AppendCrc(out, 3);
}

namespace {

// What every station counts of a frame on the line (diagnostics 11 to 15).
void CountOnBus(Slave &slave, bool goodCrc, uint8_t to) {
    for (Station &station : slave.stations) {
        DiagCounters &c = station.device.counters;
        // With a bad CRC the address byte may itself be damaged, so every station counts the error
        // and `to` is not looked at.
        if (!goodCrc) {
            ++c.busErrors;
            continue;
        }
        ++c.busMessages;
        // A broadcast counts as a message to each station and, just below, also as one left
        // without a response.
        if (to == kBroadcastStation || to == station.id) {
            ++c.serverMessages;
        }
        if (to == kBroadcastStation) {
            ++c.noResponse;
        }
    }
}

// Diagnostics 01 (restart) is the one request a station in listen only
// mode carries out.
bool IsRestart(const Request &req) {
    // The length is tested before the two subfunction bytes are read, as a diagnostics request may
    // arrive without them.
    return req.function == kFcDiagnostics && req.length >= 2 && (req.data[0] << 8 | req.data[1]) == kDiagRestart;
}

} // namespace

Reply ServeFrame(Slave &slave, const uint8_t *frame, int length, uint8_t *out) {
    constexpr int kMinFrame = 4; // station, function code, CRC
    if (length < kMinFrame || length > kMaxFrame || !HasValidCrc(frame, length)) {
        CountOnBus(slave, false, 0);
        return Reply{Outcome::kBadFrame, 0};
    }
    // Counted before the request is carried out, so its handler already finds this frame in the
    // bus counters. Listen only mode does not stop this counting either.
    CountOnBus(slave, true, frame[0]);
    const Request req{frame[1], frame + 2, length - 4};
    if (frame[0] == kBroadcastStation) {
        ServeBroadcast(slave, req);
        return Reply{Outcome::kBroadcast, 0};
    }
    Station *station = FindStation(slave, frame[0]);
    if (station == nullptr) {
        return Reply{Outcome::kNotForUs, 0};
    }
    if (station->device.listenOnly && !IsRestart(req)) {
        ++station->device.counters.noResponse;
        return Reply{Outcome::kSilent, 0};
    }
    const Answer answer = ServeFunction(slave, *station, req, out + 2);
    // Has to come before the length is used, since -1 would otherwise go into the frame length
    // below.
    if (answer.length == kNoAnswer) {
        ++station->device.counters.noResponse;
        return Reply{Outcome::kSilent, 0};
    }
    if (answer.exception != 0) {
        ++station->device.counters.exceptions;
        return Reply{Outcome::kException, BuildException(out, frame[0], req.function, answer.exception)};
    }
    out[0] = frame[0];
    out[1] = req.function;
    // A read of two 16-bit registers has an answer length of 5, so the CRC covers 7 bytes and the
    // frame is 9 long.
    return Reply{Outcome::kAnswered, AppendCrc(out, 2 + answer.length)};
}

} // namespace mbsim
