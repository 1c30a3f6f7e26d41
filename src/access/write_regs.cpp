// Register writes: every kind but 'X' and 1, with function codes 6 and 16,
// and the read-modify-write of single bits inside 16-bit registers.
#include "access/access.h"
#include "access/write_frame.h"

namespace {

constexpr int32_t kBitsPerReg = 16;
constexpr int32_t kBitReadBackRegs = 20;

// Register tables that take writes (not the read-only ones).
bool IsWritableRegTable(uint8_t table) {
    const MbTableFacts *facts = MB_TableFactsOf(table);
    return facts != nullptr && facts->IsBits == 0 && facts->WriteMultiple != 0;
}

// Function code 16 from the start offset with `quantity` and the data
// already packed at frame + 7 (`dataBytes` of it). Inline into each writer:
// called, it costs a call and a frame of its own on every write.
[[gnu::always_inline]] inline int32_t SendRegs(PlcConn *conn, const uint8_t *addr, uint8_t *frame, int32_t quantity,
                                               int32_t dataBytes) {
    PutWriteHeader(frame, addr[MBADDR_STATION], MB_FC_WRITE_MULTIPLE_REGISTERS, MB_AddrGetOffset(addr));
    PutWireWord(frame + 4, static_cast<uint32_t>(quantity));
    frame[6] = static_cast<uint8_t>(dataBytes);
    return ExchangeWrite(conn, frame, kMultiWriteHeaderLen + dataBytes, addr[MBADDR_STATION]);
}

// Bits b .. b + count - 1, counted from bit 0 of the first register; any
// value other than 0 sets its bit.
void ApplyBits(uint16_t *regs, int32_t firstBit, const uint16_t *values, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const int32_t pos = firstBit + k;
        const uint16_t mask = static_cast<uint16_t>(1u << (pos % kBitsPerReg));
        uint16_t &reg = regs[pos / kBitsPerReg];
        reg = values[k] != 0 ? static_cast<uint16_t>(reg | mask) : static_cast<uint16_t>(reg & ~mask);
    }
}

// The registers go back as they were read, one 16-bit register each, kind 2
// included: the read-back is a plain register read, and packing it as
// double words would swap the two registers of every pair.
int32_t WriteBackRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *regs, int32_t n) {
    if (n == 1) {
        return MB_WriteSingleReg(conn, addr, regs[0]);
    }
    if (addr[MBADDR_KIND] == MBKIND_DWORD) {
        return MB_WriteWords(conn, addr, regs, n);
    }
    return MB_WriteMultiRegs(conn, addr, regs, n);
}

// Reads the registers the bits lie in, changes only those bits and writes
// the registers back. The read and the write are two exchanges: a change
// made in between to the same registers is overwritten. Kept out of line,
// so that a plain register write does not set up its read-back buffer.
[[gnu::noinline]] int32_t WriteBitsInRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    const int32_t firstBit = addr[MBADDR_BIT];
    // The span must fit the read-back buffer; bounded before adding, so that
    // a count near its type's limit cannot wrap into a small span.
    if (firstBit >= kBitsPerReg || count < 1 || count > kBitReadBackRegs * kBitsPerReg - firstBit) {
        return 0;
    }
    const int32_t n = (firstBit + count + kBitsPerReg - 1) / kBitsPerReg;
    uint16_t regs[kBitReadBackRegs] = {};
    if (MB_ReadRegs(conn, addr, regs, n) != 1) {
        return 0;
    }
    ApplyBits(regs, firstBit, values, count);
    return WriteBackRegs(conn, addr, regs, n);
}

} // namespace

int32_t MB_WriteSingleReg(PlcConn *conn, const uint8_t *addr, uint16_t value) {
    uint8_t frame[kSingleWriteFrameSize] = {};
    PutWriteHeader(frame, addr[MBADDR_STATION], MB_FC_WRITE_SINGLE_REGISTER, MB_AddrGetOffset(addr));
    PutWireWord(frame + 4, value);
    return ExchangeWrite(conn, frame, kSingleWriteRequestLen, addr[MBADDR_STATION]);
}

int32_t MB_WriteWords(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    if (count < 1 || count > kMaxWriteRegisters) {
        return 0;
    }
    uint8_t frame[kMultiWriteFrameSize]; // every byte sent is written: no clearing
    PutWireWords(frame + kMultiWriteHeaderLen, values, count);
    return SendRegs(conn, addr, frame, count, 2 * count);
}

// The quantity counts double words. An odd count would leave the last
// double word half made of bytes past the caller's values: refused.
int32_t MB_WriteDwords(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    const int32_t dwords = count / 2;
    if (count < 2 || count % 2 != 0 || dwords > kMaxWriteDwords) {
        return 0;
    }
    uint8_t frame[kMultiWriteFrameSize]; // every byte sent is written: no clearing
    MB_PackDwords(values, frame + kMultiWriteHeaderLen, count);
    return SendRegs(conn, addr, frame, dwords, 4 * dwords);
}

int32_t MB_WriteMultiRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    switch (addr[MBADDR_KIND]) {
    case MBKIND_WORD:
    case MBKIND_DOUBLE_WORD:
        return MB_WriteWords(conn, addr, values, count);
    case MBKIND_DWORD:
        return MB_WriteDwords(conn, addr, values, count);
    default:
        return 0;
    }
}

// One value goes out with function code 6 whatever the kind, kind 2
// included; two or more of kind 'B' have no request.
int32_t MB_WriteRegs(PlcConn *conn, const uint8_t *addr, const uint16_t *values, int32_t count) {
    if (!IsWritableRegTable(addr[MBADDR_TABLE]) || count < 1) {
        return 0;
    }
    if (addr[MBADDR_BIT] != MB_NO_BIT) {
        return WriteBitsInRegs(conn, addr, values, count);
    }
    if (count == 1) {
        return MB_WriteSingleReg(conn, addr, values[0]);
    }
    return MB_WriteMultiRegs(conn, addr, values, count);
}
