// Reading the answers to mbhost's own requests; see device_decode.h.
#include "cli/device_decode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "cli/answer.h"
#include "cli/options.h"
#include "mbrtu/tables.h"
#include "rtu/crc.h"

namespace host {
namespace {

// Tells how long an answer is while its bytes still arrive, then turns the whole answer into
// fields and lines of text. AnswerLength works on a partial frame and so checks the count before
// it reads a length byte; the parsers and decoders take a complete frame and keep the CRC out of
// the data. DecodeAnswer handles exceptions itself and passes other answers to DecodeFunction,
// which picks by function code and falls back to a plain hex line. One table of diagnostics
// subfunctions serves lookup, counter list and names.
constexpr int32_t kExceptionAnswer = 5;    // station, function, code, CRC
constexpr int32_t kFixedAnswer = 8;        // station, function, two 16-bit fields, CRC
constexpr int32_t kByteCountHeader = 3;    // station, function, byte count
constexpr int32_t kDeviceIdHeader = 8;     // station, 2B, 0E, code, conformity, more, next, count
constexpr int32_t kDeviceIdObjectHead = 2; // object id, length

// 43/14: the header, then each object's id, length and value.
int32_t DeviceIdLength(const uint8_t *frame, int32_t count) {
    if (count < kDeviceIdHeader) {
        return 0;
    }
    int32_t at = kDeviceIdHeader;
    // Steps over each value by its length byte, so the two head bytes of the last object are
    // enough to finish. One object of 3 bytes gives 8 + 2 + 3 + 2 = 15, known once 10 bytes are
    // in: the result may exceed count.
    for (int32_t k = 0; k < frame[kDeviceIdHeader - 1]; ++k) {
        if (count < at + kDeviceIdObjectHead) {
            return 0;
        }
        at += kDeviceIdObjectHead + frame[at + 1];
    }
    return at + kCrcLen;
}

// The third byte counts the data after it: 20 gives 3 + 20 + 2 = 25 bytes in all.
int32_t ByteCounted(const uint8_t *frame, int32_t count) {
    return count < kByteCountHeader ? 0 : kByteCountHeader + frame[2] + kCrcLen;
}

constexpr uint8_t kMoreFollows = 0xFF;
constexpr uint8_t kRunOn = 0xFF;
constexpr uint8_t kRunOff = 0x00;
constexpr uint8_t kIndividualAccess = 0x80;
constexpr int32_t kFirstData = 2; // after station and function

const char *const kObjectNames[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                    "ProductName", "ModelName",   "UserApplicationName"};

// DiagSubNames and DiagCounters list the rows in this order. A code without a row, such as 3 or
// 19, is still accepted by FindDiagSub as a number, with Kind Other.
const DiagSub kDiagSubs[] = {
    {0, "query", "return query data", DiagKind::Echo},
    {1, "restart", "restart communications option", DiagKind::Action},
    {2, "register", "diagnostic register", DiagKind::Counter},
    {4, "listen-only", "force listen only mode", DiagKind::NoAnswer},
    {10, "clear", "clear counters and diagnostic register", DiagKind::Action},
    {11, "bus-messages", "bus message count", DiagKind::Counter},
    {12, "bus-errors", "bus communication error count", DiagKind::Counter},
    {13, "exceptions", "bus exception error count", DiagKind::Counter},
    {14, "server-messages", "server message count", DiagKind::Counter},
    {15, "no-response", "server no response count", DiagKind::Counter},
    {16, "nak", "server NAK count", DiagKind::Counter},
    {17, "busy", "server busy count", DiagKind::Counter},
    {18, "overruns", "bus character overrun count", DiagKind::Counter},
    {20, "clear-overrun", "clear overrun counter and flag", DiagKind::Action},
};
// DiagCounters selects by this code range and does not look at Kind, so a row added within it is
// listed as a counter whatever its Kind.
constexpr uint16_t kFirstCounter = 11;
constexpr uint16_t kLastCounter = 18;

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// The range is half-open; testing it first keeps the unsigned difference from wrapping when it is
// empty or reversed.
std::string Bytes(const std::vector<uint8_t> &frame, size_t from, size_t to) {
    return to > from ? HexBytes(frame.data() + from, static_cast<int32_t>(to - from)) : "(none)";
}

// Frame bytes between the function code and the CRC.
size_t DataEnd(const std::vector<uint8_t> &frame) { return frame.size() - kCrcLen; }

// A read answer carries data but no addresses, so the labels come from the start and quantity in
// the request.
std::vector<std::string> DecodeRead(const std::vector<uint8_t> &request, const std::vector<uint8_t> &frame) {
    const uint8_t function = frame[1];
    const bool bits = function == MB_FC_READ_COILS || function == MB_FC_READ_DISCRETE_INPUTS;
    const char *table = function == MB_FC_READ_COILS               ? "coil"
                        : function == MB_FC_READ_DISCRETE_INPUTS   ? "di"
                        : function == MB_FC_READ_HOLDING_REGISTERS ? "hr"
                                                                   : "ir";
    std::vector<std::string> lines{"read, " + std::to_string(frame[2]) + " bytes of data"};
    if (request.size() < 6) {
        return lines; // no start address to name the values by
    }
    const uint32_t start = Be16(&request[2]);
    const uint32_t quantity = Be16(&request[4]);
    // What the answer holds, against what was asked: 10 coils come in 2 bytes, so have is 16 and
    // the loop ends at quantity, leaving out the padding bits. If the answer holds fewer than
    // asked, have ends the loop.
    const uint32_t have = bits ? frame[2] * 8u : frame[2] / 2u;
    char line[80];
    for (uint32_t k = 0; k < quantity && k < have; ++k) {
        const std::string label = std::string(table) + ":" + std::to_string(start + k);
        if (bits) {
            // Bits are packed from the lowest bit of the first data byte upwards: k = 9 is bit 1
            // of frame[4].
            std::snprintf(line, sizeof line, "%-16s %d", label.c_str(), (frame[3 + k / 8] >> (k % 8)) & 1);
        } else {
            const uint16_t v = Be16(&frame[3 + 2 * k]);
            std::snprintf(line, sizeof line, "%-16s %u (0x%04X)", label.c_str(), v, v);
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::vector<std::string> DecodeIdent(const std::vector<uint8_t> &frame) {
    IdentAnswer a;
    // The parser also refuses objects that do not end exactly at the CRC, so a malformed list
    // gives this one line and no partial decode.
    if (!ParseIdentAnswer(frame, &a)) {
        return {"device identification (43/" + HexBytes(&frame[2], 1) + "), not decoded"};
    }
    std::vector<std::string> lines{"device identification, code " + std::to_string(a.Code) + ", conformity level " +
                                   HexBytes(&a.Conformity, 1) + " (" + ConformityWords(a.Conformity) + ")" +
                                   (a.More ? ", more follows from object " + HexBytes(&a.Next, 1) : "")};
    for (const IdentObject &o : a.Objects) {
        lines.push_back("object " + HexBytes(&o.Id, 1) + " " + IdentObjectName(o.Id) + ": " + ShowValue(o.Value));
    }
    return lines;
}

std::vector<std::string> DecodeServerId(const std::vector<uint8_t> &frame) {
    ServerIdAnswer a;
    if (!ParseServerId(frame, &a)) {
        return {"report server ID, not decoded"};
    }
    std::vector<std::string> lines{"report server ID, " + std::to_string(a.Data.size()) +
                                   " bytes: " + HexBytes(a.Data.data(), static_cast<int32_t>(a.Data.size()))};
    // Without a run indicator there is no telling where the ID ends, so the hex line stands alone.
    if (a.HasRunIndicator) {
        lines.push_back("server ID " + HexBytes(&a.Id, 1) + ", run indicator " + (a.Running ? "ON" : "OFF") +
                        (a.Additional.empty() ? "" : ", additional data: " + ShowValue(a.Additional)));
    }
    return lines;
}

// Fields are read at fixed places, which relies on getting the complete frame. A case that breaks
// out of the switch ends in the generic hex line at the bottom.
std::vector<std::string> DecodeFunction(const std::vector<uint8_t> &request, const std::vector<uint8_t> &frame) {
    const size_t end = DataEnd(frame);
    switch (frame[1]) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGISTERS:
    case MB_FC_READ_INPUT_REGISTERS:
        return DecodeRead(request, frame);
    case MB_FC_WRITE_SINGLE_COIL:
    case MB_FC_WRITE_SINGLE_REGISTER:
        return {"write of one value: address " + std::to_string(Be16(&frame[2])) + ", value " + Hex4(Be16(&frame[4]))};
    case MB_FC_WRITE_MULTIPLE_COILS:
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        return {"write of several values: address " + std::to_string(Be16(&frame[2])) + ", quantity " +
                std::to_string(Be16(&frame[4]))};
    case kFcDiagnostics:
        // The subfunction fills bytes 2 and 3; this keeps CRC bytes from being read as one.
        if (end < 4) {
            break;
        }
        return {"diagnostics, subfunction " + std::to_string(Be16(&frame[2])) + ", data " + Bytes(frame, 4, end)};
    case kFcReportServerId:
        return DecodeServerId(frame);
    case kFcEncapsulated:
        if (frame[2] == kMeiReadDeviceId) {
            return DecodeIdent(frame);
        }
        break;
    default:
        break;
    }
    return {"function " + HexBytes(&frame[1], 1) + ", data " + Bytes(frame, kFirstData, end) + " (not decoded)"};
}

} // namespace

// MB_AppendCrc gets the length without the added room, so the CRC covers the frame alone.
std::vector<uint8_t> WithCrc(const std::vector<uint8_t> &frame) {
    std::vector<uint8_t> out(frame);
    out.resize(frame.size() + kCrcLen);
    MB_AppendCrc(out.data(), static_cast<int32_t>(frame.size()));
    return out;
}

int32_t AnswerLength(const std::vector<uint8_t> &request, const uint8_t *frame, int32_t count) {
    if (count < 2) {
        return 0;
    }
    const uint8_t function = frame[1];
    // Tested before the switch because the flag changes the function code: a refused 03 comes back
    // as 83 and would fall to default.
    if ((function & kExceptionFlag) != 0) {
        return kExceptionAnswer;
    }
    switch (function) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGISTERS:
    case MB_FC_READ_INPUT_REGISTERS:
    case kFcReportServerId:
        return ByteCounted(frame, count);
    case MB_FC_WRITE_SINGLE_COIL:
    case MB_FC_WRITE_SINGLE_REGISTER:
    case MB_FC_WRITE_MULTIPLE_COILS:
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        return kFixedAnswer;
    case kFcDiagnostics: // the answer repeats the request
        // The request is counted without its CRC, hence the addition: a 6-byte request has an
        // 8-byte answer. A request of another function gives nothing to measure by.
        return request.size() >= 2 && request[1] == kFcDiagnostics ? static_cast<int32_t>(request.size()) + kCrcLen
                                                                   : -1;
    case kFcEncapsulated:
        return count < 3 ? 0 : frame[2] == kMeiReadDeviceId ? DeviceIdLength(frame, count) : -1;
    default:
        return -1;
    }
}

std::string HexBytes(const uint8_t *bytes, int32_t n) {
    std::string text;
    char two[4];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(two);
    }
    return text;
}

// On failure out still holds the bytes of the words before the bad one. An empty list succeeds
// with no bytes.
bool ParseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out, std::string *error) {
    out->clear();
    for (const std::string &word : words) {
        // The size test leaves a bare 0x unprefixed, and its x then fails the digit check.
        const bool prefixed = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        const std::string digits = prefixed ? word.substr(2) : word;
        const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (!hex || digits.size() % 2 != 0) {
            *error = "'" + word + "' is not hexadecimal bytes (two digits each, e.g. 01 03 0000 000A or 0x2B)";
            return false;
        }
        // The digits are checked and even in number by now, so stoul cannot throw; 000A gives the
        // bytes 00 and 0A.
        for (size_t i = 0; i < digits.size(); i += 2) {
            out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        }
    }
    return true;
}

bool ParseIdentAnswer(const std::vector<uint8_t> &frame, IdentAnswer *out) {
    // A frame shorter than a CRC would wrap the unsigned subtraction in DataEnd; 0 fails the
    // header test instead.
    const size_t end = frame.size() < kCrcLen ? 0 : DataEnd(frame);
    if (end < kDeviceIdHeader || frame[1] != kFcEncapsulated || frame[2] != kMeiReadDeviceId) {
        return false;
    }
    IdentAnswer a;
    a.Code = frame[3];
    a.Conformity = frame[4];
    a.More = frame[5] == kMoreFollows;
    a.Next = frame[6];
    size_t at = kDeviceIdHeader;
    for (int k = 0; k < frame[7]; ++k) {
        // The order matters: the length byte is read once the object's head is known to lie before
        // the CRC, and then the value must end there too.
        if (at + 2 > end || at + 2 + frame[at + 1] > end) {
            return false;
        }
        const char *value = reinterpret_cast<const char *>(&frame[at + 2]);
        a.Objects.push_back(IdentObject{frame[at], std::string(value, frame[at + 1])});
        at += 2 + frame[at + 1];
    }
    *out = a;
    // Bytes left over before the CRC give false although out is filled by then; an object that
    // overruns returns earlier and leaves out untouched.
    return at == end;
}

const char *IdentObjectName(uint8_t id) {
    // The object id is the index, so the order of kObjectNames must stay as it is.
    return id < sizeof kObjectNames / sizeof kObjectNames[0] ? kObjectNames[id] : "";
}

std::string ConformityWords(uint8_t level) {
    const char *category = nullptr;
    // Dropping the access bit makes 03 and 83 both extended; 80 leaves 0, which has no category.
    switch (level & ~kIndividualAccess) {
    case 1:
        category = "basic";
        break;
    case 2:
        category = "regular";
        break;
    case 3:
        category = "extended";
        break;
    default:
        return "a level the standard does not define";
    }
    return std::string(category) + " identification, " +
           ((level & kIndividualAccess) != 0 ? "stream and individual access" : "stream access only");
}

bool IsPrintable(const std::string &bytes) {
    for (char c : bytes) {
        // Holds for signed and unsigned char alike: a byte from 80 up is negative in the one and
        // above 7E in the other. Tabs and line ends count as unprintable, so ShowValue puts such
        // values in hex and they cannot break up a line.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string ShowValue(const std::string &bytes) {
    if (IsPrintable(bytes)) {
        return bytes;
    }
    return "(hex) " + HexBytes(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

bool ParseServerId(const std::vector<uint8_t> &frame, ServerIdAnswer *out) {
    // The byte count must match the frame exactly: a count of 3 needs 3 + 3 + 2 = 8 bytes. A count
    // of 0 passes with empty Data.
    if (frame.size() < 3 + kCrcLen || frame[1] != kFcReportServerId || frame[2] + 3u + kCrcLen != frame.size()) {
        return false;
    }
    ServerIdAnswer a;
    a.Data.assign(frame.begin() + 3, frame.end() - kCrcLen);
    // The second data byte decides: 11 FF 41 gives ID 11, running, and "A" as additional data.
    // Otherwise Data alone is filled.
    if (a.Data.size() >= 2 && (a.Data[1] == kRunOn || a.Data[1] == kRunOff)) {
        a.HasRunIndicator = true;
        a.Id = a.Data[0];
        a.Running = a.Data[1] == kRunOn;
        a.Additional.assign(a.Data.begin() + 2, a.Data.end());
    }
    *out = a;
    return true;
}

bool FindDiagSub(const std::string &text, DiagSub *out) {
    for (const DiagSub &sub : kDiagSubs) {
        if (text == sub.Name) {
            *out = sub;
            return true;
        }
    }
    int64_t code = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        char *end = nullptr;
        code = std::strtol(text.c_str() + 2, &end, 16);
        if (*end != '\0' || text.size() > 6) {
            return false;
        }
    } else if (!ParseInt(text, 0, 0xFFFF, &code)) {
        return false;
    }
    // A number is traced back to its row, so 11, 0x0B and bus-messages all give the same entry.
    for (const DiagSub &sub : kDiagSubs) {
        if (sub.Code == code) {
            *out = sub;
            return true;
        }
    }
    *out = DiagSub{static_cast<uint16_t>(code), "", "a subfunction mbhost does not know", DiagKind::Other};
    return true;
}

std::vector<DiagSub> DiagCounters() {
    std::vector<DiagSub> subs;
    for (const DiagSub &sub : kDiagSubs) {
        if (sub.Code >= kFirstCounter && sub.Code <= kLastCounter) {
            subs.push_back(sub);
        }
    }
    return subs;
}

// Puts the number beside the name, as in "query (0), restart (1)", since FindDiagSub takes either.
std::string DiagSubNames() {
    std::string names;
    for (const DiagSub &sub : kDiagSubs) {
        names += (names.empty() ? "" : ", ") + std::string(sub.Name) + " (" + std::to_string(sub.Code) + ")";
    }
    return names;
}

std::vector<std::string> DecodeAnswer(const std::vector<uint8_t> &request, const std::vector<uint8_t> &frame) {
    // Also keeps the reads of frame[1] and frame[2] below within the frame.
    if (frame.size() < 2 + kCrcLen) {
        return {"too short to decode"};
    }
    // Clearing the flag restores the function that was asked for: 83 02 reads as exception 02 to
    // function 03.
    if ((frame[1] & kExceptionFlag) != 0) {
        const uint8_t function = static_cast<uint8_t>(frame[1] & ~kExceptionFlag);
        return {"exception " + HexBytes(&frame[2], 1) + " (" + ExceptionWords(frame[2]) + ") to function " +
                HexBytes(&function, 1)};
    }
    return DecodeFunction(request, frame);
}

} // namespace host
