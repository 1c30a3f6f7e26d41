// Time on the line, as mbhost estimates it: poll's wire plan and the
// progress line of a long read or write ask the same model.
#pragma once

#include <cstdint>

#include "cli/options.h"

namespace host {

// A request on the line: 8 bytes out, 5 plus the data back, each character
// of BitsPerChar bits (start, 8 data, parity, stop bits: 11 with parity or
// two stop bits, 10 for 8N1), each frame after the silent interval the
// port keeps (SilentIntervalUs of port/serial_port.h), and the slave's
// turnaround before it answers.
struct WireModel {
    int32_t Baud = 9600;
    double TurnaroundUs = 0; // the slave's time to answer, beyond the silent interval
    int32_t BitsPerChar = 11;
};

// The bits of one character of a line with `parity` ('N', 'E', 'O') and
// `stopBits`: 1 + 8 + (parity ? 1 : 0) + stopBits.
int32_t BitsPerCharacter(char parity, int32_t stopBits);

// The model of the line the options describe (--baud, --parity, --stop-bits).
WireModel WireModelOf(const Options &opts);

// The microseconds one request for `n` values takes on the line: registers
// (two bytes each) or bits (eight a byte).
double RequestWireUs(const WireModel &model, bool bits, int32_t n);

// How one address line is read: values are bits or registers, and a request
// carries at most `Limit` of them (the block length within the protocol's
// limits); a longer tag is cut into pieces of Limit by the driver.
struct PlanLine {
    bool Bits = false;
    int32_t Limit = 125;
};

// The time one block (first value, count) takes: one request per piece.
double BlockWireUs(const WireModel &model, const PlanLine &line, uint32_t count);

} // namespace host
