/*
 * Estimates line time in microseconds from the baud rate and the length of a character.
 * WireModelOf turns the options into a model, RequestWireUs uses it to price one request with its
 * answer, and BlockWireUs adds up the requests a block is cut into.
 */
#include "cli/wire_time.h"

#include <algorithm>

#include "port/serial_port.h"

namespace host {
namespace {

constexpr double kUsPerSecond = 1e6;
constexpr int32_t kDataBits = 8;
constexpr int32_t kRequestBytes = 8;        // station, function, address, quantity, CRC
constexpr int32_t kAnswerOverheadBytes = 5; // station, function, byte count, CRC

double CharUs(const WireModel &m) { return m.BitsPerChar * kUsPerSecond / (m.Baud > 0 ? m.Baud : 1); }

} // namespace

int32_t BitsPerCharacter(char parity, int32_t stopBits) { return 1 + kDataBits + (parity != 'N' ? 1 : 0) + stopBits; }

WireModel WireModelOf(const Options &opts) {
    WireModel model;
    model.Baud = opts.Baud;
    model.BitsPerChar = BitsPerCharacter(opts.Parity, opts.StopBits);
    return model;
}

double RequestWireUs(const WireModel &model, bool bits, int32_t n) {
    // Bits round up to whole bytes: 9 bits take 2 bytes, 9 registers take 18.
    const int32_t data = bits ? (n + 7) / 8 : 2 * n;
    return (kRequestBytes + kAnswerOverheadBytes + data) * CharUs(model) +
           2 * static_cast<double>(SilentIntervalUs(model.Baud)) + model.TurnaroundUs;
}

double BlockWireUs(const WireModel &model, const PlanLine &line, uint32_t count) {
    // A limit of 0 would leave the loop below without progress, so at least 1 is used.
    const uint32_t limit = static_cast<uint32_t>(std::max(line.Limit, 1));
    double us = 0;
    // With count 300 and limit 125 the pieces are 125, 125 and 50.
    for (uint32_t left = count; left > 0; left -= std::min(left, limit))
        us += RequestWireUs(model, line.Bits, static_cast<int32_t>(std::min(left, limit)));
    return us;
}

} // namespace host
