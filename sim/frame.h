// Request framing on the slave side. A request ends where its function code
// says it ends (so the answer can start at once) or, when that cannot be
// told, at the silent interval of Modbus over serial line section 2.5.1.1.
// Pure: the caller owns the clock and the reads.
#pragma once

#include <cstdint>
#include <string>

#include "slave.h"

namespace mbsim {

// Total length, CRC included, of a request whose first `have` bytes are
// known: 0 while more bytes are needed to tell, -1 when only the silent
// interval can end it (a function code this slave does not frame).
int ExpectedRequestLength(const uint8_t *bytes, int have);

// Bytes of a request still arriving. Bytes beyond kMaxFrame are dropped and
// spoil the frame.
struct Receiver {
    uint8_t bytes[kMaxFrame];
    int length = 0;
    bool overflow = false;
};

void AcceptBytes(Receiver &rx, const uint8_t *bytes, int count);

// Moves a request that its expected length has completed, with a valid CRC,
// into `frame` and returns its length; the bytes behind it stay pending.
// 0 when there is none yet (or the CRC fails: the silent interval ends it).
int TakeFramedRequest(Receiver &rx, uint8_t *frame);

// The silent interval passed: moves everything pending into `frame` and
// returns its length; 0 when nothing is pending or the frame overflowed.
int TakeOnSilence(Receiver &rx, uint8_t *frame);

// The silent interval in microseconds: 3.5 characters of `bitsPerChar` at
// `baud`, 1750 us above 19200 bit/s (section 2.5.1.1), and never below
// `floorUs` (a pseudo-terminal delivers in bursts, with scheduling gaps).
int64_t SilentIntervalUs(int baud, int bitsPerChar, int64_t floorUs);

// "01 03 00 64".
std::string FormatHex(const uint8_t *bytes, int count);

} // namespace mbsim
