// The multi-drop line as every station on it hears it, in paced mode: frames
// are told apart by silence (Modbus over serial line V1.02, section
// 2.5.1.1). A frame ends 1.5 character times after its last byte; a new
// frame begins only after at least 3.5 character times without a byte on
// the bus, counting every byte on it: the master's requests and every
// station's answers. Bytes that follow earlier traffic more closely are
// heard as its tail: under the strict rule every station drops that frame.
//
// A pseudo-terminal delivers a request at once; the model lays its bytes on
// the bus one character time apart from the moment the first arrives.
// Pure: the caller owns the clock (nanoseconds) and the reads.
#pragma once

#include <cstdint>

#include "frame.h"

namespace mbsim {

struct BusTiming {
    int64_t charNs = 0;   // one character on the line
    int64_t endGapNs = 0; // silence that ends a frame: 1.5 characters
    int64_t silentNs = 0; // silence before a frame: 3.5 characters
    bool strict = false;  // drop frames that follow traffic too closely
};

// 11-bit characters at `baud`, with t1.5 and t3.5 fixed at 750 and 1750 us
// above 19200 bit/s.
BusTiming MakeBusTiming(int baud, bool strict);

// One frame as the stations heard it.
struct BusFrame {
    uint8_t bytes[kMaxFrame];
    int length = 0;        // 0 when it overflowed the receiver
    int64_t startNs = 0;   // its first byte
    int64_t endNs = 0;     // the end of its last byte on the bus
    int64_t gapNs = 0;     // silence on the bus before it (negative: overlap)
    bool tooClose = false; // the gap was below 3.5 characters
    bool dropped = false;  // tooClose under the strict rule: no station takes it
};

struct Bus {
    BusTiming timing;
    int64_t trafficEndNs = INT64_MIN / 2; // the end of the last byte on the bus
    Receiver rx;
    bool inFrame = false;
    BusFrame frame;
};

// `n` bytes arrived off the line at nowNs. When the frame in progress had
// already ended before them (its 1.5 characters of silence passed), it is
// moved to `ended` first and true is returned.
bool BusHear(Bus &bus, const uint8_t *bytes, int n, int64_t nowNs, BusFrame &ended);

// When the frame in progress ends; -1 when none is.
int64_t BusFrameDeadline(const Bus &bus);

// Moves the frame in progress to `out` once nowNs has reached its deadline.
bool BusTakeFrame(Bus &bus, int64_t nowNs, BusFrame &out);

// A station's answer occupied the bus until endNs.
void BusSent(Bus &bus, int64_t endNs);

// When a station may begin its answer to `frame`: 3.5 characters after it.
int64_t BusAnswerAt(const Bus &bus, const BusFrame &frame);

} // namespace mbsim
