// Fault injection: what mbsim does wrong on purpose, and when. A fault is
// written KIND:WHEN[:N]
//   KIND  stray      N stray bytes (default 3) before the response; never the
//                    station byte, so a master that hunts for it skips them
//         drop       the last N bytes (default 1) of the response are lost
//         crc        the CRC's high-order byte is inverted
//         station    the response comes from another station, with a valid CRC
//         exception  an exception response with code N (default 4) instead
//         silence    no response at all
//         echo       with --echo: byte N (default 2) of the echo is inverted,
//                    as a collision on a half-duplex bus garbles it
//         hangup     with --tcp: the connection is closed instead of answering
//         late       the response N ms (default 1500) later than its turn:
//                    after the master's time-out, so that it meets the
//                    master's next request on the line
//   WHEN  P          with probability P (0 < P <= 1) per response
//         every=K    responses K, 2K, 3K, ...
//         at=A/B/C   responses A, B and C
// Responses are numbered from 1 over the requests addressed to a served
// station (broadcasts and other stations' requests do not count). The draws
// come from a seeded generator, so a run repeats with the same seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "slave.h"

namespace mbsim {

enum class FaultKind { kStray, kDrop, kCrc, kStation, kException, kSilence, kEcho, kHangup, kLate };

struct Fault {
    FaultKind kind;
    enum class When { kRate, kEvery, kAt } when;
    double rate;             // kRate
    int64_t every;           // kEvery
    std::vector<int64_t> at; // kAt
    int param;               // stray count, dropped count, exception code or lateness in ms
};

// splitmix64: small, fast and the same everywhere.
struct Rng {
    uint64_t state;
};
uint64_t NextRandom(Rng &rng);

struct FaultPlan {
    std::vector<Fault> faults;
    Rng rng{1};
    int64_t responses = 0; // numbered so far
};

// Bit (1 << kind) is set in `fired` for each kind applied.
struct Faulted {
    int length; // bytes to send; 0 for silence
    unsigned fired;
    int lateMs = 0; // how much later than its turn the response goes out
};

constexpr int kMaxStray = 64;
constexpr int kMaxLateMs = 60000;
constexpr int kMaxFaultedFrame = kMaxFrame + kMaxStray;

// Parses one fault; on failure returns false with a message in `error`.
bool ParseFault(const std::string &text, Fault &out, std::string &error);

// Numbers the next response, decides which faults are due and writes the
// bytes to send into `out` (kMaxFaultedFrame bytes). The response holds its
// CRC. An echo fault alters no response: the caller corrupts the echo
// (CorruptEcho) when its bit is set.
Faulted ApplyFaults(FaultPlan &plan, const uint8_t *response, int length, uint8_t *out);

// The first echo fault of the plan's faults: inverts byte N of the echo
// (the last one when the echo is shorter).
void CorruptEcho(const FaultPlan &plan, uint8_t *echo, int length);

unsigned FaultBit(FaultKind kind);

// "stray", "drop", ...
const char *FaultName(FaultKind kind);

} // namespace mbsim
