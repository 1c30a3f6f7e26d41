// Showing and reading register values in the formats of --format.
#include "cli/value_format.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

struct FormatWord {
    const char *name;
    ValueFormat format;
};

const FormatWord kFormats[] = {
    {"unsigned", ValueFormat::Unsigned}, {"signed", ValueFormat::Signed}, {"hex", ValueFormat::Hex},
    {"binary", ValueFormat::Binary},     {"u32", ValueFormat::U32},       {"s32", ValueFormat::S32},
    {"float", ValueFormat::Float},
};

struct OrderWord {
    const char *name;
    WordOrder order;
};

const OrderWord kOrders[] = {
    {"ABCD", WordOrder::ABCD},
    {"CDAB", WordOrder::CDAB},
    {"BADC", WordOrder::BADC},
    {"DCBA", WordOrder::DCBA},
};

std::string Upper(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

uint16_t SwapBytes(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

float FloatOf(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t BitsOf(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The shortest decimal text that reads back as the same float.
std::string FloatText(float f) {
    char buf[48];
    for (int precision = 6; precision <= 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
        if (std::strtof(buf, nullptr) == f || std::isnan(f)) {
            break;
        }
    }
    return buf;
}

int64_t SignedOf(uint32_t value, int bits) {
    if (bits >= 32) {
        return static_cast<int32_t>(value);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

std::string BinaryText(uint32_t value, int bits) {
    std::string text = "0b";
    for (int i = bits - 1; i >= 0; --i) {
        text += ((value >> i) & 1u) != 0 ? '1' : '0';
    }
    return text;
}

std::string HexText(uint32_t value, int bits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, bits >= 32 ? "0x%08X" : "0x%04X", value);
    return buf;
}

int BitsFor(ValueFormat format, int bits) { return FormatTakesTwoRegisters(format) ? 32 : bits; }

// A whole number: decimal with an optional sign, 0x hexadecimal or 0b
// binary. *pattern is set for 0x and 0b, which give the bits themselves.
bool ReadWhole(const std::string &text, int64_t *value, bool *pattern) {
    const bool negative = !text.empty() && (text[0] == '-' || text[0] == '+');
    const std::string body = negative ? text.substr(1) : text;
    int base = 10;
    std::string digits = body;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        base = 16;
        digits = body.substr(2);
    } else if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) {
        base = 2;
        digits = body.substr(2);
    }
    if (digits.empty() || digits.size() > 34) {
        return false;
    }
    int64_t v = 0;
    for (char c : digits) {
        const int lower = std::tolower(static_cast<unsigned char>(c));
        const int d = std::isdigit(lower) ? lower - '0' : (lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 99);
        if (d >= base) {
            return false;
        }
        v = v * base + d;
        if (v > 0xFFFFFFFFll) {
            v = 0x100000000ll; // too large for any format; the range check says so
        }
    }
    *pattern = base != 10;
    *value = text[0] == '-' ? -v : v;
    return true;
}

bool LooksFractional(const std::string &text) {
    const bool hex = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
    return !hex && text.find_first_of(".eE") != std::string::npos;
}

bool ParseFloat(const std::string &text, uint32_t *value, std::string *error) {
    errno = 0;
    char *end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
        *error = "'" + text + "' is not a number (a float is written 3.5, -0.25 or 1e-3)";
        return false;
    }
    // Past the double's range too (1e400) strtod gives an infinity and
    // ERANGE; only "inf" written out is one.
    const bool overflow = errno == ERANGE && std::isinf(d);
    if (overflow || (std::isfinite(d) && std::fabs(d) > FLT_MAX)) {
        *error = "'" + text + "' does not fit a 32-bit float (at most about 3.4e38 either side of 0)";
        return false;
    }
    *value = BitsOf(static_cast<float>(d));
    return true;
}

std::string RangeText(int64_t low, int64_t high) { return std::to_string(low) + " to " + std::to_string(high); }

} // namespace

bool ParseValueFormat(const std::string &text, ValueFormat *format) {
    for (const FormatWord &f : kFormats) {
        if (text == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

bool ParseWordOrder(const std::string &text, WordOrder *order) {
    const std::string upper = Upper(text);
    for (const OrderWord &o : kOrders) {
        if (upper == o.name) {
            *order = o.order;
            return true;
        }
    }
    return false;
}

const char *FormatName(ValueFormat format) {
    for (const FormatWord &f : kFormats) {
        if (f.format == format) {
            return f.name;
        }
    }
    return "default";
}

const char *FormatNames() { return "unsigned, signed, hex, binary, u32, s32, float"; }

bool FormatTakesTwoRegisters(ValueFormat format) {
    return format == ValueFormat::U32 || format == ValueFormat::S32 || format == ValueFormat::Float;
}

uint32_t JoinRegisters(const uint16_t wire[2], WordOrder order) {
    switch (order) {
    case WordOrder::CDAB:
        return static_cast<uint32_t>(wire[1]) << 16 | wire[0];
    case WordOrder::BADC:
        return static_cast<uint32_t>(SwapBytes(wire[0])) << 16 | SwapBytes(wire[1]);
    case WordOrder::DCBA:
        return static_cast<uint32_t>(SwapBytes(wire[1])) << 16 | SwapBytes(wire[0]);
    case WordOrder::ABCD:
    default:
        return static_cast<uint32_t>(wire[0]) << 16 | wire[1];
    }
}

void SplitRegisters(uint32_t value, WordOrder order, uint16_t wire[2]) {
    const uint16_t high = static_cast<uint16_t>(value >> 16);
    const uint16_t low = static_cast<uint16_t>(value);
    switch (order) {
    case WordOrder::CDAB:
        wire[0] = low;
        wire[1] = high;
        break;
    case WordOrder::BADC:
        wire[0] = SwapBytes(high);
        wire[1] = SwapBytes(low);
        break;
    case WordOrder::DCBA:
        wire[0] = SwapBytes(low);
        wire[1] = SwapBytes(high);
        break;
    case WordOrder::ABCD:
    default:
        wire[0] = high;
        wire[1] = low;
        break;
    }
}

std::string FormatRegisterValue(uint32_t value, int bits, ValueFormat format) {
    bits = BitsFor(format, bits);
    switch (format) {
    case ValueFormat::Unsigned:
    case ValueFormat::U32:
        return std::to_string(value);
    case ValueFormat::Signed:
    case ValueFormat::S32:
        return std::to_string(SignedOf(value, bits));
    case ValueFormat::Hex:
        return HexText(value, bits);
    case ValueFormat::Binary:
        return BinaryText(value, bits);
    case ValueFormat::Float:
        return FloatText(FloatOf(value));
    case ValueFormat::Default:
    default:
        break;
    }
    char buf[64];
    if (bits >= 32 && (value & 0x80000000u) != 0) {
        std::snprintf(buf, sizeof buf, "%u (0x%08X, signed %d)", value, value, static_cast<int32_t>(value));
    } else if (bits >= 32) {
        std::snprintf(buf, sizeof buf, "%u (0x%08X)", value, value);
    } else {
        std::snprintf(buf, sizeof buf, "%u (0x%04X)", value, value);
    }
    return buf;
}

std::string JsonRegisterValue(uint32_t value, int bits, ValueFormat format) {
    bits = BitsFor(format, bits);
    switch (format) {
    case ValueFormat::Signed:
    case ValueFormat::S32:
        return std::to_string(SignedOf(value, bits));
    case ValueFormat::Hex:
    case ValueFormat::Binary:
        return "\"" + FormatRegisterValue(value, bits, format) + "\"";
    case ValueFormat::Float: {
        const float f = FloatOf(value);
        return std::isfinite(f) ? FloatText(f) : "null";
    }
    default:
        return std::to_string(value);
    }
}

bool ParseRegisterValue(const std::string &text, int bits, ValueFormat format, uint32_t *value, std::string *error) {
    bits = BitsFor(format, bits);
    if (format == ValueFormat::Float || (format == ValueFormat::Default && bits == 32 && LooksFractional(text))) {
        return ParseFloat(text, value, error);
    }
    int64_t v = 0;
    bool pattern = false;
    if (!ReadWhole(text, &v, &pattern)) {
        *error = "'" + text + "' is not a whole number (decimal, -200, 0x1F or 0b101)" +
                 (LooksFractional(text) ? std::string("; --format float writes it over two registers") : "");
        return false;
    }
    const int64_t unsignedMax = bits >= 32 ? 0xFFFFFFFFll : 0xFFFFll;
    const int64_t signedMin = -(unsignedMax + 1) / 2;
    const int64_t signedMax = unsignedMax / 2;
    int64_t low = signedMin;
    int64_t high = unsignedMax;
    std::string what = std::to_string(bits) + "-bit register value";
    if (format == ValueFormat::Unsigned || format == ValueFormat::U32) {
        low = 0;
        what = std::string("--format ") + FormatName(format) + " value";
    } else if ((format == ValueFormat::Signed || format == ValueFormat::S32) && !pattern) {
        high = signedMax;
        what = std::string("--format ") + FormatName(format) + " value";
    }
    if (v < low || v > high) {
        *error = "'" + text + "' does not fit a " + what + " (" + RangeText(low, high) + ")";
        return false;
    }
    *value = static_cast<uint32_t>(v & unsignedMax);
    return true;
}

} // namespace host
