// The read requests (function codes 1 to 4, Modbus application protocol
// V1.1b3 sections 6.1 to 6.4) and the unpacking of their answers into the
// host's 16-bit values.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "access/access.h"
#include "access/wire_words.h"
#include "mbrtu/tables.h"
#include "rtu/rtu.h"

namespace {

constexpr int32_t kReadRequestLen = 6;
constexpr int32_t kResponseHeaderLen = 3; // station, function code, byte count
constexpr int32_t kValuesPerRegister = 1;
constexpr int32_t kValuesPerDword = 2;
constexpr int32_t kMaxReadDwordValues = kMaxReadDwords * kValuesPerDword;
constexpr int32_t kBitsPerByte = 8;

// Each table code's read function code, for a read of bits (of[1]) and of
// registers (of[0]); 0 where the code names no table of that kind. Built
// from the rows of mbrtu/tables.h, the first row of a code winning, as in
// the facts' lookup.
struct ReadFunctions {
    uint8_t of[2][256];
    constexpr ReadFunctions() : of() {
        for (size_t i = sizeof kMbTableFacts / sizeof kMbTableFacts[0]; i-- > 0;) {
            const MbTableFacts &facts = kMbTableFacts[i];
            const int bits = facts.IsBits != 0 ? 1 : 0;
            of[bits][facts.Code] = facts.ReadFunction;
            of[1 - bits][facts.Code] = 0;
        }
    }
};
constexpr ReadFunctions kReadFunctions;

// The read function code of a table of bits (`bits`) or of registers, 0 for
// a table code that is not one.
uint8_t ChooseReadFunction(uint8_t table, bool bits) { return kReadFunctions.of[bits ? 1 : 0][table]; }

// Station, function code, start address and quantity, high bytes first; the
// wire carries the low 16 bits of the offset.
void BuildReadRequest(uint8_t *frame, uint8_t station, uint8_t function, uint32_t start, int32_t quantity) {
    frame[0] = station;
    frame[1] = function;
    frame[2] = static_cast<uint8_t>(start >> 8);
    frame[3] = static_cast<uint8_t>(start);
    frame[4] = static_cast<uint8_t>(quantity >> 8);
    frame[5] = static_cast<uint8_t>(quantity);
}

// The eight values of each byte value's bits, lowest bit first.
struct BitValues {
    uint16_t of[256][kBitsPerByte];
    constexpr BitValues() : of() {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < kBitsPerByte; ++k)
                of[b][k] = static_cast<uint16_t>((b >> k) & 1);
        }
    }
};
constexpr BitValues kBitValues;

// Stores the low `n` bits of `bits` as values, lowest first; returns n.
int32_t StoreBits(uint16_t *values, uint32_t bits, int32_t n) {
    for (int32_t k = 0; k < n; ++k, bits >>= 1)
        values[k] = static_cast<uint16_t>(bits & 1u);
    return n;
}

// Sends one read in `frame` and waits for an answer of `dataLen` data bytes.
// Station 0 is the broadcast address: no station answers it, so nothing goes
// out.
int32_t ExchangeRead(PlcConn *conn, uint8_t *frame, uint8_t function, const uint8_t *addr, uint32_t start,
                     int32_t quantity, int32_t dataLen) {
    if (addr[MBADDR_STATION] == kBroadcastStation) {
        return 0;
    }
    BuildReadRequest(frame, addr[MBADDR_STATION], function, start, quantity);
    return MB_Transact(conn, frame, kReadRequestLen, kResponseHeaderLen + dataLen, addr[MBADDR_STATION]);
}

int32_t BitBytes(int32_t bits) { return (bits + kBitsPerByte - 1) / kBitsPerByte; }

// Reads the `skip` bits in front of the offset and the n bits from it, and
// stores the n. The bound is taken before adding, so no count can wrap it.
int32_t ReadBitsSkipping(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n, int32_t skip) {
    const uint8_t function = ChooseReadFunction(addr[MBADDR_TABLE], true);
    if (function == 0 || n <= 0 || n > kMaxReadBits - skip) {
        return 0;
    }
    uint8_t frame[kReadFrameSize] = {};
    const uint32_t start = MB_AddrGetOffset(addr) - static_cast<uint32_t>(skip);
    if (ExchangeRead(conn, frame, function, addr, start, n + skip, BitBytes(n + skip)) == 0) {
        return 0;
    }
    MB_UnpackBits(frame + kResponseHeaderLen, values, n, skip);
    return 1;
}

// Unpacks n values of a register answer's data.
using RegisterUnpacker = void (*)(uint16_t *values, const uint8_t *data, int32_t n);

// Reads n values, `perAddress` of them (two bytes each) to a Modbus address,
// and stores them with `unpack`; refused before the line for a table code
// outside the register tables or n outside 1..limit. The frame is not
// cleared: the request is written whole, and the values are unpacked only
// from an answer that arrived whole.
template <int32_t perAddress, int32_t limit, RegisterUnpacker unpack>
int32_t ReadRegisterValues(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    const uint8_t function = ChooseReadFunction(addr[MBADDR_TABLE], false);
    if (function == 0 || n <= 0 || n > limit) {
        return 0;
    }
    uint8_t frame[kReadFrameSize];
    const int32_t quantity = (n + perAddress - 1) / perAddress;
    if (ExchangeRead(conn, frame, function, addr, MB_AddrGetOffset(addr), quantity, 2 * perAddress * quantity) == 0) {
        return 0;
    }
    unpack(values, frame + kResponseHeaderLen, n);
    return 1;
}

} // namespace

int32_t MB_ReadBlock(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    switch (addr[MBADDR_KIND]) {
    case MBKIND_BIT:
        return MB_ReadBits(conn, addr, values, n);
    case MBKIND_ALIGNED_BIT:
        return MB_ReadAlignedBits(conn, addr, values, n);
    case MBKIND_DWORD:
        return MB_ReadDwords(conn, addr, values, n);
    default:
        return MB_ReadRegs(conn, addr, values, n);
    }
}

int32_t MB_ReadBits(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    return ReadBitsSkipping(conn, addr, values, n, 0);
}

// Some bit spaces answer only requests that start on a multiple of 8: the
// request is widened down to one and the bits in front are skipped. A single
// bit is asked for where it is.
int32_t MB_ReadAlignedBits(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    const int32_t shift = n > 1 ? static_cast<int32_t>(MB_AddrGetOffset(addr) % kBitsPerByte) : 0;
    return ReadBitsSkipping(conn, addr, values, n, shift);
}

int32_t MB_ReadDwords(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    return ReadRegisterValues<kValuesPerDword, kMaxReadDwordValues, &MB_UnpackDwords>(conn, addr, values, n);
}

int32_t MB_ReadRegs(PlcConn *conn, const uint8_t *addr, uint16_t *values, int32_t n) {
    return ReadRegisterValues<kValuesPerRegister, kMaxReadRegisters, &UnpackWords>(conn, addr, values, n);
}

// A whole byte of the answer at a time, its eight values copied from the
// table; a first byte entered past its bit 0 and a last byte left before
// its bit 7 are shifted out bit by bit, lowest first.
void MB_UnpackBits(const uint8_t *data, uint16_t *values, int32_t n, int32_t firstBit) {
    const uint8_t *byte = data + firstBit / kBitsPerByte;
    const int32_t shift = firstBit % kBitsPerByte;
    int32_t k = 0;
    if (shift != 0 && n > 0) {
        k = StoreBits(values, static_cast<uint32_t>(*byte++) >> shift, std::min(kBitsPerByte - shift, n));
    }
    for (; n - k >= kBitsPerByte; k += kBitsPerByte)
        std::memcpy(values + k, kBitValues.of[*byte++], sizeof kBitValues.of[0]);
    if (k < n) {
        StoreBits(values + k, *byte, n - k);
    }
}

void MB_UnpackWords(uint16_t *values, const uint8_t *data, int32_t n) { UnpackWords(values, data, n); }

// On the wire a quantity's high-order word comes first; the host keeps the
// low-order word first.
void MB_UnpackDwords(uint16_t *values, const uint8_t *data, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        values[i] = WireWord(data + 4 * static_cast<ptrdiff_t>(i / 2) + (i % 2 == 0 ? 2 : 0));
}
