/*
 * Parses fault descriptions and applies the due ones to the responses a simulated station sends.
 * ParseFault turns KIND:WHEN[:N] into a Fault; ApplyFaults counts the response, collects the
 * faults due for that number and runs them over a copy in a fixed order, each working on what the
 * one before left. The plan carries the response count and the random state between calls, so
 * responses must pass through it in sequence for a run to repeat.
 */
#include "fault.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mbsim {
namespace {

struct KindInfo {
    const char *name;
    FaultKind kind;
    int defaultParam;
};

// The last column is the parameter used when the text gives none, so "late:0.1" means 1500 ms. It
// is 0 for the kinds that ParseParam lets take no parameter.
constexpr KindInfo kKinds[] = {
    {"stray", FaultKind::kStray, 3},
    {"drop", FaultKind::kDrop, 1},
    {"crc", FaultKind::kCrc, 0},
    {"station", FaultKind::kStation, 0},
    {"exception", FaultKind::kException, kDeviceFailure},
    {"silence", FaultKind::kSilence, 0},
    {"echo", FaultKind::kEcho, 2},
    {"hangup", FaultKind::kHangup, 0},
    {"late", FaultKind::kLate, 1500},
};

// The order in which due faults are applied: the echo goes out before any
// answer, a hang-up or silence ends everything, the exception replaces the
// response, the rest alter what is sent, and a late answer keeps its bytes.
constexpr FaultKind kApplyOrder[] = {FaultKind::kEcho,      FaultKind::kHangup,  FaultKind::kSilence,
                                     FaultKind::kException, FaultKind::kStation, FaultKind::kCrc,
                                     FaultKind::kDrop,      FaultKind::kStray,   FaultKind::kLate};

unsigned Bit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }

bool ParseInteger(const std::string &text, int64_t low, int64_t high, int64_t &out) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    out = v;
    return true;
}

bool ParseRate(const std::string &text, double &out) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (*end != '\0' || !(v > 0.0 && v <= 1.0)) {
        return false;
    }
    out = v;
    return true;
}

bool ParseAtList(const std::string &text, std::vector<int64_t> &out) {
    size_t pos = 0;
    // "1/2" gives 1, moves past the slash and returns true with 2. In "1/" the last item is empty,
    // which ParseInteger refuses, so the whole list fails.
    while (pos <= text.size()) {
        const size_t slash = text.find('/', pos);
        const std::string item = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        int64_t n = 0;
        if (!ParseInteger(item, 1, INT64_MAX, n)) {
            return false;
        }
        out.push_back(n);
        if (slash == std::string::npos) {
            return true;
        }
        pos = slash + 1;
    }
    return false;
}

// Text with neither prefix is taken as a rate. `out` may be partly filled on failure, which is why
// ParseFault hands in a local Fault.
bool ParseWhen(const std::string &text, Fault &out) {
    if (text.rfind("every=", 0) == 0) {
        out.when = Fault::When::kEvery;
        return ParseInteger(text.substr(6), 1, INT64_MAX, out.every);
    }
    if (text.rfind("at=", 0) == 0) {
        out.when = Fault::When::kAt;
        return ParseAtList(text.substr(3), out.at);
    }
    out.when = Fault::When::kRate;
    return ParseRate(text, out.rate);
}

bool ParseParam(FaultKind kind, const std::string &text, int &out) {
    int64_t v = 0;
    switch (kind) {
    case FaultKind::kStray:
        if (!ParseInteger(text, 1, kMaxStray, v))
            return false;
        break;
    case FaultKind::kDrop:
        if (!ParseInteger(text, 1, kMaxFrame, v))
            return false;
        break;
    case FaultKind::kException:
        if (!ParseInteger(text, 1, 255, v))
            return false;
        break;
    case FaultKind::kEcho:
        if (!ParseInteger(text, 1, kMaxFrame, v))
            return false;
        break;
    case FaultKind::kLate:
        if (!ParseInteger(text, 1, kMaxLateMs, v))
            return false;
        break;
    default:
        // A kind without a parameter refuses one, so "crc:0.1:3" is an error and the 3 is not
        // silently dropped.
        return false; // no parameter
    }
    out = static_cast<int>(v);
    return true;
}

// `number` counts responses from 1. The rate case alone draws from the plan's random state.
bool IsDue(FaultPlan &plan, const Fault &fault, int64_t number) {
    switch (fault.when) {
    case Fault::When::kRate:
        // 53 random bits make a uniform double in [0, 1).
        return static_cast<double>(NextRandom(plan.rng) >> 11) * 0x1.0p-53 < fault.rate;
    case Fault::When::kEvery:
        // ParseWhen takes no interval below 1, so the division is defined. With every=5 the fault
        // is due at 5, 10, 15 and so on.
        return number % fault.every == 0;
    case Fault::When::kAt:
        for (int64_t n : fault.at) {
            if (n == number)
                return true;
        }
        return false;
    }
    return false;
}

// When two faults of one kind are due for the same response, the first in the plan's order is used
// and the other has no effect.
const Fault *FindDue(const std::vector<const Fault *> &due, FaultKind kind) {
    for (const Fault *f : due) {
        if (f->kind == kind)
            return f;
    }
    return nullptr;
}

// Another station's byte: the next address of the served range 1..247.
uint8_t OtherStation(uint8_t station) { return static_cast<uint8_t>(station % 247 + 1); }

// `frame` needs room for length + count bytes. The old and new places overlap, hence memmove, and
// the address is read before the move.
int PrependStray(Rng &rng, uint8_t *frame, int length, int count) {
    const uint8_t station = frame[0];
    std::memmove(frame + count, frame, static_cast<size_t>(length));
    for (int i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(NextRandom(rng));
        // A stray byte equal to the station's address could be taken for the start of the answer.
        // The complement of a byte differs from it in every bit: 0x11 becomes 0xEE.
        if (b == station)
            b = static_cast<uint8_t>(~b);
        frame[i] = b;
    }
    return length + count;
}

int ApplyOne(FaultPlan &plan, const Fault &fault, uint8_t *frame, int length) {
    switch (fault.kind) {
    case FaultKind::kSilence:
    case FaultKind::kHangup:
        return 0;
    case FaultKind::kEcho:
        // The echo's own bytes are changed by CorruptEcho; here the response passes unaltered and
        // the fault is merely marked as fired.
        return length;
    case FaultKind::kException:
        // The mask takes off the exception bit, so a response that already is an exception gives
        // the plain function code again.
        return BuildException(frame, frame[0], static_cast<uint8_t>(frame[1] & 0x7F),
                              static_cast<uint8_t>(fault.param));
    case FaultKind::kStation:
        frame[0] = OtherStation(frame[0]);
        // The CRC is computed anew over all but its old two bytes, so the frame checks out and
        // just the address is wrong.
        return AppendCrc(frame, length - 2);
    case FaultKind::kCrc:
        // Inverting one CRC byte is enough to make the check fail while the length and the data
        // stay right.
        frame[length - 1] = static_cast<uint8_t>(~frame[length - 1]);
        return length;
    case FaultKind::kDrop:
        // Cuts from the end: 8 bytes less 3 leave 5. Dropping as many as there are, or more,
        // leaves nothing to send.
        return fault.param >= length ? 0 : length - fault.param;
    case FaultKind::kStray:
        return length > 0 ? PrependStray(plan.rng, frame, length, fault.param) : 0;
    case FaultKind::kLate:
        return length; // the bytes stay; the time changes
    }
    return length;
}

} // namespace

unsigned FaultBit(FaultKind kind) { return Bit(kind); }

// Uses the first echo fault of the plan and does not ask whether it is due; that is up to the
// caller.
void CorruptEcho(const FaultPlan &plan, uint8_t *echo, int length) {
    for (const Fault &fault : plan.faults) {
        if (fault.kind == FaultKind::kEcho && length > 0) {
            // The parameter counts bytes from 1 and is held to the echo's length: 2 changes index
            // 1, and 10 on an echo of 8 bytes changes index 7. It has to be at least 1, as
            // ParseParam ensures.
            const int index = (fault.param < length ? fault.param : length) - 1;
            echo[index] = static_cast<uint8_t>(~echo[index]);
            return;
        }
    }
}

// The SplitMix64 generator: the state advances by a fixed step, wrapping at 64 bits, and the
// result is mixed from it. The same starting state therefore gives the same sequence.
uint64_t NextRandom(Rng &rng) {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const char *FaultName(FaultKind kind) {
    for (const KindInfo &info : kKinds) {
        if (info.kind == kind)
            return info.name;
    }
    return "?";
}

bool ParseFault(const std::string &text, Fault &out, std::string &error) {
    // The message is set up front so that each early return carries it, and it is cleared on
    // success. `out` is assigned at the end and stays untouched on failure.
    error = "bad fault '" + text + "' (KIND:WHEN[:N], e.g. stray:0.1, crc:every=5, silence:at=1/2)";
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        return false;
    }
    const size_t second = text.find(':', first + 1);
    const std::string name = text.substr(0, first);
    const std::string when =
        text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const KindInfo *info = nullptr;
    for (const KindInfo &k : kKinds) {
        if (name == k.name)
            info = &k;
    }
    Fault fault{};
    if (info == nullptr || !ParseWhen(when, fault)) {
        return false;
    }
    fault.kind = info->kind;
    fault.param = info->defaultParam;
    // A second colon demands a parameter, so "drop:0.1:" fails on the empty text.
    if (second != std::string::npos && !ParseParam(fault.kind, text.substr(second + 1), fault.param)) {
        return false;
    }
    out = fault;
    error.clear();
    return true;
}

// `out` must not overlap `response` and needs room for the response plus any stray bytes.
Faulted ApplyFaults(FaultPlan &plan, const uint8_t *response, int length, uint8_t *out) {
    // Counted before the faults are asked, so the first response is number 1 and matches at=1.
    const int64_t number = ++plan.responses;
    // Every fault is asked in turn, so a rate fault draws once per response
    // whatever the others decide, and a seed repeats the same run.
    std::vector<const Fault *> due;
    for (const Fault &fault : plan.faults) {
        if (IsDue(plan, fault, number)) {
            due.push_back(&fault);
        }
    }
    std::memcpy(out, response, static_cast<size_t>(length));
    Faulted result{length, 0};
    for (FaultKind kind : kApplyOrder) {
        const Fault *fault = FindDue(due, kind);
        // Once nothing is left to send, later faults are skipped and not marked as fired. If a
        // hang-up and a late answer are both due, the hang-up alone is reported and lateMs is not
        // set.
        if (fault == nullptr || result.length == 0) {
            continue;
        }
        // With drop 3 and stray 3 both due, a response of 8 bytes shrinks to 5 and then grows back
        // to 8.
        result.length = ApplyOne(plan, *fault, out, result.length);
        result.fired |= Bit(kind);
        if (kind == FaultKind::kLate) {
            result.lateMs = fault->param;
        }
    }
    return result;
}

} // namespace mbsim
