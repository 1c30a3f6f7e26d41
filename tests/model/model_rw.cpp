// The model of the read/write path (model_rw.h). Every rule here is the
// documents' sentence turned into code, in the order a reader meets it.
#include "model_rw.h"

#include <cstring>
#include <vector>

namespace model {

namespace {

using Bytes = std::vector<uint8_t>;

// The Modbus limits of one request (application protocol V1.1b3, 6.1-6.4,
// 6.11, 6.12), and the driver's own.
constexpr int32_t kReadBits = 2000;
constexpr int32_t kReadRegs = 125;
constexpr int32_t kWriteCoils = 1968;
constexpr int32_t kWriteRegs = 123;
constexpr int32_t kBitsInRegsWrite = 255;
// Through Transfer at most 15 + 255 = 270 bits, 17 registers, arrive at this bound.
constexpr int32_t kBitsReadBackRegs = 20;
// Counted apart from short answers and exceptions: the second bad frame ends the exchange whatever
// RetryLimit says.
constexpr int32_t kBadFrameLimit = 2;
constexpr uint32_t kFailurePauseMs = 5;

// What a table code reads and writes with (host-contract.md, "Writing").
struct TableRow {
    // The character from the address's table byte, compared as it is.
    uint8_t code;
    bool bits;
    uint8_t read;
    uint8_t writeOne;  // 0: never written
    uint8_t writeMany; // 0: never written
};
// The writers put function codes 5, 6, 15 and 16 into requests themselves. From the write columns
// the code tests just writeOne for 15 and writeMany for 0, so another number in a row does not
// change what is sent.
const TableRow kTables[] = {
    {'0', true, 1, 5, 15},  {'1', true, 2, 5, 15},  {'5', true, 1, 5, 15},
    {'F', true, 1, 15, 15}, {'3', false, 4, 6, 16}, {'4', false, 3, 6, 16},
    {'6', false, 3, 6, 16}, {'G', false, 3, 0, 0},  {'X', false, 3, 0, 0},
};

const TableRow *FindTable(uint8_t code) {
    for (const TableRow &row : kTables) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

struct Address {
    uint8_t station;
    uint8_t kind;
    uint8_t areaType;
    uint8_t bit;
    uint8_t table;
    uint32_t offset; // 24 bits
};

// The reverse of the packing in an address. Low 0xFF005701 is station 1, kind 0x57 ('W'), area
// type 0, bit 0xFF; high 0x00006433 is table '3', offset 100.
Address Decode(uint32_t low, uint32_t high) {
    Address a;
    a.station = static_cast<uint8_t>(low);
    a.kind = static_cast<uint8_t>(low >> 8);
    a.areaType = static_cast<uint8_t>(low >> 16);
    a.bit = static_cast<uint8_t>(low >> 24);
    a.table = static_cast<uint8_t>(high);
    a.offset = high >> 8;
    return a;
}

// High byte first, the order of Modbus fields: 300 goes out as 01 2C.
void Put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void AppendCrc(Bytes &b) {
    const uint16_t crc = Crc16(b.data(), static_cast<int32_t>(b.size()));
    // Low byte first, the reverse of Put16.
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
}

// Reads two bytes behind `lenWithoutCrc`, so the buffer must hold them.
bool CrcHolds(const uint8_t *frame, int32_t lenWithoutCrc) {
    const uint16_t crc = Crc16(frame, lenWithoutCrc);
    return frame[lenWithoutCrc] == (crc & 0xFF) && frame[lenWithoutCrc + 1] == (crc >> 8);
}

// The cast holds only while `conn` is the first member of Conn and the pointer came from such a
// Conn.
Conn &Of(PlcConn *conn) { return *reinterpret_cast<Conn *>(conn); }

void PauseAndPurge(Conn &m);

void PurgeBoth(Conn &m) {
    m.os.Purge(m.os.ctx, m.conn.Port->Handle, kPurgeReceive);
    m.os.Purge(m.os.ctx, m.conn.Port->Handle, kPurgeTransmit);
}

void PauseAndPurge(Conn &m) {
    m.os.Pause(m.os.ctx, kFailurePauseMs);
    PurgeBoth(m);
}

// One-byte reads of the hunt: 10 ms worth of 10-bit characters, with a
// margin of 1.2, at least one. The documents name the count
// MB_CharAttempts(10, baud); its time of a bit is taken in single precision,
// which at some rates gives one read fewer (7500 bit/s: 8, not 9) or more
// (5000 bit/s: 6) than exact arithmetic, and stations rely on the count.
int32_t HuntReads(int32_t baud) {
    // Keeps a rate of 0 out of the division below.
    if (baud <= 0) {
        return 1;
    }
    const float bitSeconds = 1.0f / static_cast<float>(baud);
    // At 9600 bit/s a character takes about 1.04 ms: 10 / 1.04 * 1.2 is about 11.5, cut to 11
    // reads.
    const double reads = 10.0 / (static_cast<double>(bitSeconds) * 10.0 * 1000.0) * 1.2;
    return reads < 1.0 ? 1 : static_cast<int32_t>(reads);
}

// ---------------------------------------------------------------------------
// The exchange.

enum class Outcome { Valid, Short, Exception, Bad };

// Sends `request` (CRC appended here) and reads an answer of `answerLen`
// bytes before its CRC into `answer`. True for a valid answer. `write`: the
// exchange of a write, for the earlier rule that judged it after the drain.
bool Transact(Conn &m, Bytes request, int32_t answerLen, Bytes &answer, bool write = false) {
    // `request` is a copy, so the CRC does not reach the caller's bytes, which TransactWrite still
    // compares.
    AppendCrc(request);
    CommPort *port = m.conn.Port;
    const LinkSettings *settings = &m.conn.LinkSettings;
    const int32_t sendLen = static_cast<int32_t>(request.size());
    const uint8_t station = request[0];
    const uint8_t function = request[1];
    // A limit of 0, as Init leaves it, still allows one attempt.
    const int32_t shortLimit = m.conn.RetryLimit < 1 ? 1 : m.conn.RetryLimit;

    int32_t sends = 0;
    int32_t shortAnswers = 0;
    int32_t badAnswers = 0;
    bool heard = false; // any byte came back
    bool owed = false;  // a request sent is still owed its answer
    bool valid = false;
    for (;;) {
        // A failed resend goes on to the drain, because the earlier request may still be answered.
        if (port->WriteBytes(port, settings, request.data(), sendLen) < sendLen) {
            if (sends == 0) {
                return false; // nothing went out: nothing to drain
            }
            owed = true;
            break;
        }
        ++sends;
        // Zeroed for each attempt, so that bytes of an earlier answer cannot complete a shorter
        // one.
        answer.assign(static_cast<size_t>(answerLen) + 2, 0);

        bool found = false;
        const int32_t huntReads = HuntReads(m.conn.LinkSettings.BaudRate);
        for (int32_t i = 0; i < huntReads; ++i) {
            uint8_t byte = 0;
            if (port->ReadBytes(port, settings, &byte, 1) <= 0) {
                break;
            }
            heard = true;
            if (byte == station) {
                found = true;
                break;
            }
        }
        if (!found) {
            PauseAndPurge(m);
        }
        // The 0 cannot pass for the station: the readers refuse station 0 and SendWrite gives it
        // to Broadcast. An attempt without the station byte therefore never counts as valid,
        // though the rest is still read.
        answer[0] = found ? station : 0;
        // The station byte is already in, the two CRC bytes are still to come: for two registers
        // answerLen is 7 and the rest 8.
        const int32_t rest = answerLen + 1;
        const int32_t got = port->ReadBytes(port, nullptr, answer.data() + 1, rest);
        if (got > 0) {
            heard = true;
        }

        Outcome outcome;
        if (got < rest) {
            // An exception frame has five bytes, four after the station. The shortest regular
            // answer leaves five to read, so an exception does end up in this branch.
            const bool wholeException =
                got == 4 && answer[0] == station && answer[1] == (function | 0x80) && CrcHolds(answer.data(), 3);
            outcome = wholeException ? Outcome::Exception : Outcome::Short;
        } else if (answer[0] == station && answer[1] == function && CrcHolds(answer.data(), answerLen)) {
            outcome = Outcome::Valid;
        } else {
            outcome = Outcome::Bad;
        }
        if (outcome == Outcome::Valid) {
            valid = true;
            break;
        }
        // An exception is itself the answer; after a short or bad one, more bytes may still be on
        // their way.
        if (outcome != Outcome::Exception) {
            owed = true;
        }
        PauseAndPurge(m);
        if (outcome == Outcome::Bad) {
            if (++badAnswers >= kBadFrameLimit) {
                break;
            }
        } else if (++shortAnswers >= shortLimit) {
            break;
        }
    }

    // The rules differ after an exception followed by a valid answer: two sends, so the first
    // drains, but nothing is owed, so the second does not. After a short answer and then a valid
    // one both drain.
    const bool drain = m.rules.drainAfterAnyResend ? (!valid || sends > 1) : owed;
    if (drain) {
        // Read answers' lengths with the settings until the time-out passes
        // with nothing (twice in a row once anything came), at most 2 per
        // request sent + 2 reads; then purge.
        const int32_t chunk = answerLen + 2;
        Bytes scratch(static_cast<size_t>(chunk));
        // Under the earlier rule late bytes overwrite the answer that TransactWrite is about to
        // compare. The chunk is exactly the answer's size, so they fit.
        uint8_t *into = write && m.rules.writeJudgedAfterDrain ? answer.data() : scratch.data();
        int32_t quiet = 0;
        // The bound ends the drain on a line that keeps talking: at most four reads after one
        // send.
        for (int32_t reads = 0; reads < 2 * sends + 2; ++reads) {
            if (port->ReadBytes(port, settings, into, chunk) > 0) {
                heard = true;
                quiet = 0;
            } else if (++quiet >= (heard ? 2 : 1)) {
                break;
            }
        }
        PurgeBoth(m);
    }
    return valid;
}

// A write: a 6-byte answer whose bytes 2 to 5 repeat the request's.
bool TransactWrite(Conn &m, const Bytes &request) {
    Bytes answer;
    if (!Transact(m, request, 6, answer, true)) {
        return false;
    }
    // These bytes are the address and then the value (codes 5 and 6) or the quantity (15 and 16).
    // A mismatch fails the write without another send.
    return std::memcmp(answer.data() + 2, request.data() + 2, 4) == 0;
}

// A write to station 0: sent once, done when it has left.
bool Broadcast(Conn &m, Bytes request) {
    // No station answers a broadcast, so there is nothing to read, retry or drain.
    AppendCrc(request);
    CommPort *port = m.conn.Port;
    const int32_t len = static_cast<int32_t>(request.size());
    return port->WriteBytes(port, &m.conn.LinkSettings, request.data(), len) >= len;
}

bool SendWrite(Conn &m, const Bytes &request) {
    return request[0] == 0 ? Broadcast(m, request) : TransactWrite(m, request);
}

// ---------------------------------------------------------------------------
// Readers. Each stores into `values` only after a valid answer.

Bytes ReadRequest(uint8_t station, uint8_t function, uint32_t start, int32_t quantity) {
    Bytes r{station, function};
    // The request has room for 16 of the offset's 24 bits: 0x10005 asks for address 5.
    Put16(r, start & 0xFFFF);
    Put16(r, static_cast<uint32_t>(quantity));
    return r;
}

// n bits from `offset`, the request starting `skip` bits before it.
bool ReadBits(Conn &m, const Address &a, uint16_t *values, int32_t n, int32_t skip) {
    const TableRow *t = FindTable(a.table);
    // The skipped bits count towards the limit, as they are requested too.
    if (t == nullptr || !t->bits || n < 1 || n + skip > kReadBits || a.station == 0) {
        return false;
    }
    const int32_t quantity = n + skip;
    const int32_t dataBytes = (quantity + 7) / 8;
    Bytes answer;
    if (!Transact(m, ReadRequest(a.station, t->read, a.offset - static_cast<uint32_t>(skip), quantity), 3 + dataBytes,
                  answer)) {
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t bit = skip + k;
        // Bits are packed from the lowest up: with skip 3, value 7 is bit 10, that is bit 2 of the
        // second data byte.
        values[k] = static_cast<uint16_t>((answer[3 + bit / 8] >> (bit % 8)) & 1);
    }
    return true;
}

bool ReadRegs(Conn &m, const Address &a, uint16_t *values, int32_t n) {
    const TableRow *t = FindTable(a.table);
    if (t == nullptr || t->bits || n < 1 || n > kReadRegs || a.station == 0) {
        return false;
    }
    Bytes answer;
    if (!Transact(m, ReadRequest(a.station, t->read, a.offset, n), 3 + 2 * n, answer)) {
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        values[i] = Get16(&answer[static_cast<size_t>(3 + 2 * i)]);
    }
    return true;
}

// Kind 2: one 32-bit quantity per address, high-order word first on the
// wire, low-order word first in the host's values.
bool ReadDwords(Conn &m, const Address &a, uint16_t *values, int32_t n) {
    const TableRow *t = FindTable(a.table);
    // 124 values are 62 quantities of four bytes, 248 data bytes.
    if (t == nullptr || t->bits || n < 1 || n > 2 * (kReadRegs / 2) || a.station == 0) {
        return false;
    }
    // An odd count rounds up: three values request two quantities, and the second one's high-order
    // word is dropped.
    const int32_t quantities = (n + 1) / 2;
    Bytes answer;
    if (!Transact(m, ReadRequest(a.station, t->read, a.offset, quantities), 3 + 4 * quantities, answer)) {
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t *q = &answer[static_cast<size_t>(3 + 4 * (i / 2))];
        // Wire bytes 12 34 56 78 become values 0x5678, 0x1234.
        values[i] = i % 2 == 0 ? Get16(q + 2) : Get16(q);
    }
    return true;
}

bool ReadBlock(Conn &m, const Address &a, uint16_t *values, int32_t n) {
    switch (a.kind) {
    case MBKIND_BIT:
        return ReadBits(m, a, values, n, 0);
    case MBKIND_ALIGNED_BIT:
        // Several bits are requested from a multiple of 8: offset 13 with four values asks for
        // nine bits from 8 and skips five. A single bit is requested where it lies.
        return ReadBits(m, a, values, n, n > 1 ? static_cast<int32_t>(a.offset % 8) : 0);
    case MBKIND_DWORD:
        return ReadDwords(m, a, values, n);
    default:
        return ReadRegs(m, a, values, n);
    }
}

// ---------------------------------------------------------------------------
// Writers.

Bytes WriteHeader(uint8_t station, uint8_t function, uint32_t start) {
    Bytes r{station, function};
    Put16(r, start & 0xFFFF);
    return r;
}

bool WriteSingleCoil(Conn &m, const Address &a, uint16_t value) {
    Bytes r = WriteHeader(a.station, 5, a.offset);
    // On is FF 00 on the wire, off 00 00; any value but 0 means on.
    r.push_back(value != 0 ? 0xFF : 0x00);
    r.push_back(0x00);
    return SendWrite(m, r);
}

// Function code 15 from `start`: `head` first, then the caller's values.
bool WriteCoils(Conn &m, const Address &a, uint32_t start, const std::vector<uint16_t> &head, const uint16_t *values,
                int32_t count) {
    const int32_t quantity = static_cast<int32_t>(head.size()) + count;
    if (count < 1 || quantity > kWriteCoils) {
        return false;
    }
    Bytes r = WriteHeader(a.station, 15, start);
    Put16(r, static_cast<uint32_t>(quantity));
    const int32_t dataBytes = (quantity + 7) / 8;
    // Fits one byte: 1968 coils are 246 bytes.
    r.push_back(static_cast<uint8_t>(dataBytes));
    Bytes data(static_cast<size_t>(dataBytes), 0);
    for (int32_t k = 0; k < quantity; ++k) {
        const size_t h = head.size();
        // The caller's values follow the head, hence the index less its size. Values 1, 0, 1
        // without a head give the byte 0x05.
        const bool on = static_cast<size_t>(k) < h ? head[static_cast<size_t>(k)] != 0 : values[k - h] != 0;
        if (on) {
            data[static_cast<size_t>(k / 8)] = static_cast<uint8_t>(data[static_cast<size_t>(k / 8)] | 1 << (k % 8));
        }
    }
    r.insert(r.end(), data.begin(), data.end());
    return SendWrite(m, r);
}

bool WriteBitKinds(Conn &m, const Address &a, const uint16_t *values, int32_t count) {
    const TableRow *t = FindTable(a.table);
    if (t == nullptr || !t->bits || count < 1) {
        return false;
    }
    const std::vector<uint16_t> none;
    if (t->writeOne == 15) { // table 'F': always code 15 from the start
        return WriteCoils(m, a, a.offset, none, values, count);
    }
    // Comes before the alignment test, so a single coil needs no read in front, even for kind 1.
    if (count == 1) {
        return WriteSingleCoil(m, a, values[0]);
    }
    const uint32_t lead = a.kind == MBKIND_ALIGNED_BIT ? a.offset % 8 : 0;
    if (lead == 0) {
        return WriteCoils(m, a, a.offset, none, values, count);
    }
    // Kind 1 off a multiple of 8: the coils in front are read and sent
    // unchanged ahead of the values.
    if (count > kWriteCoils - static_cast<int32_t>(lead)) {
        return false;
    }
    Address aligned = a;
    aligned.offset = a.offset - lead;
    std::vector<uint16_t> head(lead, 0);
    // Station 0 cannot be read, so a broadcast that needs the coils in front fails here.
    if (!ReadBits(m, aligned, head.data(), static_cast<int32_t>(lead), 0)) {
        return false;
    }
    return WriteCoils(m, a, aligned.offset, head, values, count);
}

bool WriteSingleReg(Conn &m, const Address &a, uint16_t value) {
    Bytes r = WriteHeader(a.station, 6, a.offset);
    Put16(r, value);
    return SendWrite(m, r);
}

// Function code 16; `words` go out in the order given.
bool WriteRegs(Conn &m, const Address &a, const std::vector<uint16_t> &words, int32_t quantity) {
    Bytes r = WriteHeader(a.station, 16, a.offset);
    Put16(r, static_cast<uint32_t>(quantity));
    // Counted from the words, not from `quantity`: a 32-bit quantity has two words, so one of them
    // is sent with a byte count of 4.
    r.push_back(static_cast<uint8_t>(2 * words.size()));
    for (uint16_t w : words) {
        Put16(r, w);
    }
    return SendWrite(m, r);
}

// Read the registers the bits lie in, change the bits, write them back.
bool WriteBitsInRegs(Conn &m, const Address &a, const uint16_t *values, int32_t count) {
    const int32_t first = a.bit;
    if (first > 15 || count < 1 || first + count > kBitsReadBackRegs * 16) {
        return false;
    }
    // Bit 14 with four values spans two registers: (14 + 4 + 15) / 16 = 2.
    const int32_t n = (first + count + 15) / 16;
    std::vector<uint16_t> regs(static_cast<size_t>(n), 0);
    // The other bits of these registers must go back as they were. Station 0 has no read, so such
    // a broadcast fails.
    if (!ReadRegs(m, a, regs.data(), n)) {
        return false;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t pos = first + k;
        const uint16_t mask = static_cast<uint16_t>(1u << (pos % 16));
        uint16_t &reg = regs[static_cast<size_t>(pos / 16)];
        reg = values[k] != 0 ? static_cast<uint16_t>(reg | mask) : static_cast<uint16_t>(reg & ~mask);
    }
    if (n == 1) {
        return WriteSingleReg(m, a, regs[0]);
    }
    if (a.kind == MBKIND_WORD || a.kind == MBKIND_DOUBLE_WORD || a.kind == MBKIND_DWORD) {
        return WriteRegs(m, a, regs, n); // kind 2 too: plain registers, in the order read
    }
    return false; // 'B': two or more registers have no request
}

bool WriteRegKinds(Conn &m, const Address &a, const uint16_t *values, int32_t count) {
    const TableRow *t = FindTable(a.table);
    if (t == nullptr || t->bits || t->writeMany == 0 || count < 1) {
        return false;
    }
    // 0xFF means no bit. Values from 16 to 254 go in here as well and are refused by the range
    // check.
    if (a.bit != 0xFF) {
        return WriteBitsInRegs(m, a, values, count);
    }
    // Holds for kind 2 too: a lone value goes out as one plain register.
    if (count == 1) {
        return WriteSingleReg(m, a, values[0]);
    }
    if (a.kind == MBKIND_WORD || a.kind == MBKIND_DOUBLE_WORD) {
        if (count > kWriteRegs) {
            return false;
        }
        return WriteRegs(m, a, std::vector<uint16_t>(values, values + count), count);
    }
    if (a.kind == MBKIND_DWORD) {
        if (count % 2 != 0 || count / 2 > kWriteRegs / 2) {
            return false;
        }
        std::vector<uint16_t> words;
        for (int32_t i = 0; i < count; i += 2) {
            // Values 0x5678, 0x1234 go out as 12 34 56 78, the reverse of ReadDwords.
            words.push_back(values[i + 1]); // high-order word first
            words.push_back(values[i]);
        }
        return WriteRegs(m, a, words, count / 2);
    }
    return false;
}

bool WriteBlock(Conn &m, const Address &a, const uint16_t *values, int32_t count) {
    if (a.kind == MBKIND_BIT || a.kind == MBKIND_ALIGNED_BIT) {
        return WriteBitKinds(m, a, values, count);
    }
    return WriteRegKinds(m, a, values, count);
}

// ---------------------------------------------------------------------------
// The block loop.

bool IsBitInRegister(const Address &a) { return a.kind != MBKIND_BIT && a.kind != MBKIND_ALIGNED_BIT && a.bit <= 15; }

// Values per block (host-contract.md, the table of kinds).
int32_t BlockLimit(const Conn &m, const Address &a, int32_t direction) {
    const bool read = direction == PLC_READ;
    const int32_t len = m.blockLen;
    if (a.kind == MBKIND_BIT) {
        // The configured block length plays no part for this kind.
        return read ? kReadBits : kWriteCoils;
    }
    if (a.kind == MBKIND_ALIGNED_BIT) {
        // Not capped here; ReadBits and WriteCoils refuse a block beyond their own limits.
        return len;
    }
    if (a.kind == MBKIND_DWORD) {
        if (len <= 0) {
            return 0;
        }
        const int32_t most = read ? 124 : 122;
        const int32_t limited = len < most ? len : most;
        // Made even so that no block ends between the two words of a quantity: 7 gives 6, and a
        // length of 1 is raised to 2.
        return limited < 2 ? 2 : limited - limited % 2;
    }
    const int32_t most = read ? kReadRegs : kWriteRegs;
    return len < most ? len : most;
}

bool Transfer(Conn &m, int32_t direction, Address a, uint16_t *values, int32_t count) {
    if (a.areaType == 88 && count % 2 != 0) {
        return false;
    }
    if (direction != PLC_READ && direction != PLC_WRITE) {
        return false;
    }
    if (direction == PLC_WRITE && IsBitInRegister(a)) {
        // Bit 5 with 30 values touches (5 + 30 + 15) / 16 = 3 registers. The loop below could not
        // cut such a write: it moves the offset by one per value and keeps the bit index.
        const int32_t regs = (a.bit + count + 15) / 16;
        if (count > kBitsInRegsWrite || regs > BlockLimit(m, a, PLC_WRITE)) {
            return false;
        }
        return WriteBlock(m, a, values, count); // never cut
    }
    // Refused before the first block; otherwise earlier blocks would be written before the odd
    // remainder is turned down.
    if (direction == PLC_WRITE && a.kind == MBKIND_DWORD && count > 1 && count % 2 != 0) {
        return false;
    }
    const int32_t limit = BlockLimit(m, a, direction);
    if (limit <= 0) {
        return false;
    }
    // `values` and the offset move on together: 300 registers at a block length of 125 are read as
    // 125, 125 and 50. When a block fails, those before it have already been stored or written.
    for (int32_t done = 0; done < count;) {
        const int32_t n = count - done < limit ? count - done : limit;
        const bool ok = direction == PLC_READ ? ReadBlock(m, a, values + done, n) : WriteBlock(m, a, values + done, n);
        if (!ok) {
            return false;
        }
        done += n;
        // Kind 2 has two values to an address, so 124 values move the offset by 62.
        const uint32_t advance = a.kind == MBKIND_DWORD ? static_cast<uint32_t>((n + 1) / 2) : static_cast<uint32_t>(n);
        a.offset = (a.offset + advance) & 0xFFFFFF;
    }
    return true;
}

} // namespace

uint16_t Crc16(const uint8_t *data, int32_t length) {
    uint16_t crc = 0xFFFF;
    for (int32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b) {
            // The Modbus CRC, taken bit by bit from the lowest: 0xA001 is the polynomial 0x8005
            // with its bits reversed.
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void Init(Conn *m, CommPort *port, int32_t blockLen, OsHooks os, Rules rules) {
    // Clears the link settings and RetryLimit too, so the caller must fill them in after this
    // call, not before.
    std::memset(&m->conn, 0, sizeof m->conn);
    m->conn.Port = port;
    m->conn.Initialised = 1;
    m->conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    // The slot holds another function type: whoever calls through it must cast back to ReadWrite's
    // own signature.
    m->conn.EntrySlots[PLC_SLOT_READWRITE] = reinterpret_cast<PlcEntry>(&ReadWrite);
    m->blockLen = blockLen;
    m->os = os;
    m->rules = rules;
}

int32_t MBRTU_CALL ReadWrite(PlcConn *conn, uint32_t addrLow, uint32_t addrHigh, int32_t direction, uint16_t *values,
                             int32_t count, int32_t /*reserved*/) {
    if (conn == nullptr || conn->Initialised == 0 || values == nullptr || conn->Port == nullptr) {
        return 0;
    }
    if (addrLow == 0xFFFFFFFFu && addrHigh == 0xFFFFFFFFu) {
        return 0;
    }
    // Nothing to move is a success, and the port is left untouched.
    if (count <= 0) {
        return 1;
    }
    CommPort *port = conn->Port;
    port->Prepare(port, 0);
    // Transfer comes back here on failure too, so the flag is cleared either way; a return added
    // in between would leave the port busy.
    port->SetBusy(port, 1);
    const bool ok = Transfer(Of(conn), direction, Decode(addrLow, addrHigh), values, count);
    port->SetBusy(port, 0);
    return ok ? 1 : 0;
}

} // namespace model
