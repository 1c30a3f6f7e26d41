// Parsing and showing values.
#include "cli/values.h"

#include <cctype>
#include <cstdio>

namespace host {
namespace {

bool ReadMagnitude(const std::string &digits, uint32_t base, uint64_t *value) {
    // The length cap keeps v from wrapping: 16 hex digits fill 64 bits exactly, and 16 decimal
    // digits stay below 10^16. Leading zeros count towards it.
    if (digits.empty() || digits.size() > 16) {
        return false;
    }
    uint64_t v = 0;
    for (char c : digits) {
        const int lower = std::tolower(static_cast<unsigned char>(c));
        // Other characters become 99, which fails the check below in either base; 'a' is 10, so it
        // passes in hex and fails in decimal.
        const int d = std::isdigit(lower) ? lower - '0' : (lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 99);
        if (d >= static_cast<int>(base)) {
            return false;
        }
        v = v * base + static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

bool ParseValue(const std::string &text, int bits, uint32_t *value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string body = negative ? text.substr(1) : text;
    // A bare "0x" is too short to count as hex, so it is read as decimal and fails on the 'x'.
    const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    uint64_t magnitude = 0;
    if (!ReadMagnitude(hex ? body.substr(2) : body, hex ? 16 : 10, &magnitude)) {
        return false;
    }
    const uint64_t unsignedMax = bits >= 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    // For 16 bits the accepted range is -32768 to 65535; for one bit, "-0" is the only negative
    // text that passes.
    const uint64_t negativeMax = bits <= 1 ? 0 : 1ull << (bits - 1);
    if ((!negative && magnitude > unsignedMax) || (negative && magnitude > negativeMax)) {
        return false;
    }
    // Two's complement cut to the width: -5 in 16 bits is stored as 0xFFFB, not 0xFFFFFFFB.
    const uint64_t stored = negative ? (0 - magnitude) & unsignedMax : magnitude;
    *value = static_cast<uint32_t>(stored);
    return true;
}

std::string FormatValue(uint32_t value, int bits) {
    char buf[64];
    if (bits <= 1) {
        std::snprintf(buf, sizeof buf, "%u", value);
    } else if (bits <= 16) {
        std::snprintf(buf, sizeof buf, "%u (0x%04X)", value, value);
    } else if ((value & 0x80000000u) != 0) {
        std::snprintf(buf, sizeof buf, "%u (0x%08X, signed %d)", value, value, static_cast<int32_t>(value));
    } else {
        std::snprintf(buf, sizeof buf, "%u (0x%08X)", value, value);
    }
    return buf;
}

uint32_t JoinWords(uint16_t low, uint16_t high) { return static_cast<uint32_t>(high) << 16 | low; }

} // namespace host
