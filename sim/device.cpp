/*
 * Answers the diagnostics, server ID and device identification requests of a simulated station.
 * ServeDeviceFunction picks the handler by function code; each one checks the request's length
 * first, then writes its answer to the caller's buffer and returns the length or an exception
 * code. Diagnostics alone reads and changes the station's DeviceState, while the other two work
 * from the identity objects. Those are meant to come from DefaultIdentity and ParseIdentityObject,
 * whose limit on value length the answer sizes rely on.
 */
#include "device.h"

#include <mbrtu/version.h>

#include <cstdlib>

#include "slave.h"

namespace mbsim {
namespace {

constexpr uint8_t kRunOn = 0xFF;
constexpr uint8_t kMoreFollows = 0xFF;
constexpr uint8_t kIndividualAccess = 0x80;
constexpr uint8_t kOneObject = 4;
constexpr uint8_t kFirstRegular = 0x03;
constexpr uint8_t kFirstExtended = 0x80;
constexpr int kIdentHeader = 6;        // MEI type, code, conformity, more, next, count
constexpr int kMaxPduData = 252;       // a PDU of 253 bytes less the function code
constexpr uint16_t kClearLog = 0xFF00; // restart's data: clear the event log too

enum Sub : uint16_t {
    kQuery = 0,
    kRestart = kDiagRestart,
    kRegister = 2,
    kListenOnly = 4,
    kClear = 10,
    kFirstCounter = 11,
    kLastCounter = 18,
    kClearOverrun = 20,
};

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

DeviceAnswer Fail(uint8_t code) { return DeviceAnswer{code, 0, false}; }
DeviceAnswer Ok(int length) { return DeviceAnswer{0, length, false}; }

DeviceAnswer Echo(const uint8_t *data, int length, uint8_t *out) {
    for (int i = 0; i < length; ++i) {
        out[i] = data[i];
    }
    return Ok(length);
}

// `sub` must lie in 11 to 18, and the array must keep the order of the subfunctions: 14 gives
// index 3, serverMessages.
uint16_t CounterOf(const DiagCounters &c, uint16_t sub) {
    const uint16_t values[] = {c.busMessages, c.busErrors, c.exceptions, c.serverMessages,
                               c.noResponse,  c.nak,       c.busy,       c.overruns};
    return values[sub - kFirstCounter];
}

DeviceAnswer ServeDiagnostics(DeviceState &state, const uint8_t *data, int length, uint8_t *out) {
    // The least a request holds is the subfunction and one value, two bytes each, and data comes
    // in whole words.
    if (length < 4 || length % 2 != 0) {
        return Fail(kIllegalValue);
    }
    const uint16_t sub = Be16(data);
    // Query data may be of any length in words, as it is simply echoed; the other subfunctions
    // take exactly one value.
    if (sub != kQuery && length != 4) {
        return Fail(kIllegalValue);
    }
    const uint16_t value = Be16(data + 2);
    switch (sub) {
    case kQuery:
        return Echo(data, length, out);
    case kRestart:
        if (value != 0 && value != kClearLog) {
            return Fail(kIllegalValue);
        }
        // The counters are cleared before the listen only check, so they restart in both cases.
        state.counters = DiagCounters{};
        if (state.listenOnly) {
            state.listenOnly = false;
            return DeviceAnswer{0, 0, true}; // out of listen only mode without an answer
        }
        return Echo(data, length, out);
    // The register reads as 0, and the value in the request is not checked.
    case kRegister:
        PutBe16(out, sub);
        PutBe16(out + 2, 0);
        return Ok(4);
    // Sets the flag without an answer. Here the restart case alone looks at it, so the other
    // subfunctions still build their answers while it is set.
    case kListenOnly:
        state.listenOnly = true;
        return DeviceAnswer{0, 0, true};
    case kClear:
        state.counters = DiagCounters{};
        return Echo(data, length, out);
    case kClearOverrun:
        state.counters.overruns = 0;
        return Echo(data, length, out);
    default:
        break;
    }
    // What is left is a counter read or an unknown subfunction. 19 gives illegal function, while
    // 12 with the value 1 gives illegal value.
    if (sub < kFirstCounter || sub > kLastCounter || value != 0) {
        return Fail(sub < kFirstCounter || sub > kLastCounter ? kIllegalFunction : kIllegalValue);
    }
    PutBe16(out, sub);
    PutBe16(out + 2, CounterOf(state.counters, sub));
    return Ok(4);
}

// Byte count, the server ID (the station), the run indicator, and the
// vendor name as additional data.
DeviceAnswer ServeServerId(const IdentityObjects &identity, uint8_t id, int length, uint8_t *out) {
    if (length != 0) {
        return Fail(kIllegalValue);
    }
    const auto vendor = identity.find(0);
    const std::string extra = vendor != identity.end() ? vendor->second : std::string();
    // out[0] is filled last, when the size is known. With the vendor name "mbsim" the count is 2 +
    // 5 = 7 and the answer is 8 bytes long.
    out[1] = id;
    out[2] = kRunOn;
    for (size_t i = 0; i < extra.size(); ++i) {
        out[3 + i] = static_cast<uint8_t>(extra[i]);
    }
    out[0] = static_cast<uint8_t>(2 + extra.size());
    return Ok(3 + static_cast<int>(extra.size()));
}

// The last object id of a category: 0x02 for code 1, 0x7F for code 2, and 0xFF for codes 3 and 4.
uint8_t LastOfCategory(uint8_t code) { return code == 1 ? kFirstRegular - 1 : code == 2 ? kFirstExtended - 1 : 0xFF; }

// The highest category any object belongs to, with individual access.
uint8_t Conformity(const IdentityObjects &identity) {
    uint8_t category = 1;
    for (const auto &o : identity) {
        // Objects 0, 1, 2 and 0x80 give category 3, and the answer byte becomes 0x83.
        const uint8_t of = o.first >= kFirstExtended ? 3 : o.first >= kFirstRegular ? 2 : 1;
        category = of > category ? of : category;
    }
    return static_cast<uint8_t>(category | kIndividualAccess);
}

// Puts one object at out[at]; false when it does not fit behind `at`.
bool PutObject(const std::pair<const uint8_t, std::string> &o, int &at, uint8_t *out) {
    // The id and length bytes come before the value. The longest value allowed, 244 bytes, fits
    // exactly behind the header: 6 + 2 + 244 = 252. When an object does not fit, `at` and `out`
    // stay as they were.
    const int size = 2 + static_cast<int>(o.second.size());
    if (at + size > kMaxPduData) {
        return false;
    }
    out[at] = o.first;
    out[at + 1] = static_cast<uint8_t>(o.second.size());
    for (size_t i = 0; i < o.second.size(); ++i) {
        out[at + 2 + static_cast<int>(i)] = static_cast<uint8_t>(o.second[i]);
    }
    at += size;
    return true;
}

// Stream access gives the objects of the category and those below it from
// the one asked for on (from the first, if that one is not there), as many
// as fit; "more follows" names where the next answer begins.
DeviceAnswer ServeDeviceId(const IdentityObjects &identity, const uint8_t *data, int length, uint8_t *out) {
    // Another MEI type gives illegal function. Empty data or a wrong length with the right type
    // gives illegal value.
    if (length != 3 || data[0] != kMeiReadDeviceId) {
        return Fail(length >= 1 && data[0] != kMeiReadDeviceId ? kIllegalFunction : kIllegalValue);
    }
    const uint8_t code = data[1];
    uint8_t object = data[2];
    if (code < 1 || code > kOneObject) {
        return Fail(kIllegalValue);
    }
    out[0] = kMeiReadDeviceId;
    out[1] = code;
    out[2] = Conformity(identity);
    out[3] = 0;
    out[4] = 0;
    out[5] = 0;
    int at = kIdentHeader;
    if (code == kOneObject) {
        const auto it = identity.find(object);
        if (it == identity.end()) {
            return Fail(kIllegalAddress);
        }
        // The result can be ignored because one value within kMaxIdentityValue fits behind the
        // header.
        PutObject(*it, at, out);
        out[5] = 1;
        return Ok(at);
    }
    // A start beyond the category or not in the map falls back to the beginning: code 1 with
    // object 5 starts at 0.
    if (object > LastOfCategory(code) || identity.find(object) == identity.end()) {
        object = 0;
    }
    // The map is ordered by id, so the objects go out ascending and the loop can stop at the first
    // one above the category.
    for (auto it = identity.lower_bound(object); it != identity.end() && it->first <= LastOfCategory(code); ++it) {
        if (!PutObject(*it, at, out)) {
            // Names the object that did not fit, so that a client asking from it goes on without a
            // gap. At least one object has been written by then, so each answer makes progress.
            out[3] = kMoreFollows;
            out[4] = it->first;
            break;
        }
        ++out[5];
    }
    return Ok(at);
}

} // namespace

IdentityObjects DefaultIdentity() { return {{0, "mbsim"}, {1, "MBSIM"}, {2, MBRTU_VERSION_STRING}}; }

bool ParseIdentityObject(const std::string &text, IdentityObjects &objects) {
    // Splits at the first equals sign, so the value may contain more of them.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        return false;
    }
    const std::string id = text.substr(0, eq);
    // "0x" alone is too short to count as hex; it is read as decimal, stops at the x and is
    // refused below.
    const bool hex = id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X');
    char *end = nullptr;
    const long v = std::strtol(id.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    const std::string value = text.substr(eq + 1);
    if (*end != '\0' || v < 0 || v > 0xFF || value.size() > static_cast<size_t>(kMaxIdentityValue)) {
        return false;
    }
    // Removing an id that is not there also returns true.
    if (value.empty()) {
        objects.erase(static_cast<uint8_t>(v));
    } else {
        objects[static_cast<uint8_t>(v)] = value;
    }
    return true;
}

bool IsDeviceFunction(uint8_t function) {
    return function == kFcDiagnostics || function == kFcReportServerId || function == kFcEncapsulated;
}

DeviceAnswer ServeDeviceFunction(DeviceState &state, const IdentityObjects &identity, uint8_t id, uint8_t function,
                                 const uint8_t *data, int length, uint8_t *out) {
    switch (function) {
    case kFcDiagnostics:
        return ServeDiagnostics(state, data, length, out);
    case kFcReportServerId:
        return ServeServerId(identity, id, length, out);
    // Every code but the two above lands here, so the caller has to ask IsDeviceFunction first.
    default:
        return ServeDeviceId(identity, data, length, out);
    }
}

} // namespace mbsim
