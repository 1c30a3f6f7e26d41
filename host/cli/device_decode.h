// Frames of mbhost's own requests, and what their answers say: device identification
// (43/14), report server ID (17), diagnostics (08), and, for raw requests,
// every function as far as this tool knows it. Frames are whole answers,
// station byte to CRC, already checked by Ask (device_request.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mbrtu/tables.h"

namespace host {

constexpr uint8_t kFcDiagnostics = MB_FC_DIAGNOSTICS;
constexpr uint8_t kFcReportServerId = MB_FC_REPORT_SERVER_ID;
constexpr uint8_t kFcEncapsulated = MB_FC_ENCAPSULATED;
constexpr uint8_t kMeiReadDeviceId = MB_MEI_READ_DEVICE_ID;
constexpr uint8_t kExceptionFlag = MB_EXCEPTION_FLAG;
constexpr int32_t kMaxAdu = 256; // Modbus over serial line section 2.5.1: station, PDU of 253, CRC
constexpr int kLastStation = 255;

// frame[0..n) followed by its CRC.
std::vector<uint8_t> WithCrc(const std::vector<uint8_t> &frame);

// The length the first `count` bytes of the answer to `request` say it
// has, CRC included: 0 while more bytes are needed to tell, -1 when its
// function code does not tell (the inter-character time-out ends it).
int32_t AnswerLength(const std::vector<uint8_t> &request, const uint8_t *frame, int32_t count);

// "01 03 00 00": bytes in hexadecimal.
std::string HexBytes(const uint8_t *bytes, int32_t n);

// Hexadecimal bytes, as one word ("0103000A") or several ("01 03 00 0A"),
// each with or without 0x; false with *error when a word is no such thing.
bool ParseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> *out, std::string *error);

// One identification object (Modbus application protocol section 6.21).
struct IdentObject {
    uint8_t Id = 0;
    std::string Value; // the bytes as they came
};

// One answer of function 43/14.
struct IdentAnswer {
    uint8_t Code = 0;       // read device ID code: 1 basic, 2 regular, 3 extended, 4 one object
    uint8_t Conformity = 0; // the device's conformity level
    bool More = false;      // more objects follow in another answer
    uint8_t Next = 0;       // the object to ask for then
    std::vector<IdentObject> Objects;
};

// False when the frame is no 43/14 answer or its objects overrun it.
bool ParseIdentAnswer(const std::vector<uint8_t> &frame, IdentAnswer *out);

// "VendorName" for object 0 and so on to 6; "" for the others.
const char *IdentObjectName(uint8_t id);

// "extended identification, stream and individual access" for 0x83.
std::string ConformityWords(uint8_t level);

// The value as text when every byte is printable ASCII, else in hex.
std::string ShowValue(const std::string &bytes);
bool IsPrintable(const std::string &bytes);

// The answer to function 17. The standard leaves the server ID's length to
// the device; most give one byte and then the run indicator (00 off, FF on),
// which is what HasRunIndicator says was found.
struct ServerIdAnswer {
    std::vector<uint8_t> Data; // everything after the byte count
    bool HasRunIndicator = false;
    uint8_t Id = 0;
    bool Running = false;
    std::string Additional; // the bytes after the run indicator
};
bool ParseServerId(const std::vector<uint8_t> &frame, ServerIdAnswer *out);

// A diagnostics subfunction (section 6.8) by number or name.
enum class DiagKind { Echo, Counter, Action, NoAnswer, Other };
struct DiagSub {
    uint16_t Code;
    const char *Name;  // as mbhost diag takes it
    const char *Words; // as the standard names it
    DiagKind Kind;
};
// The subfunction `text` names (a decimal or 0x number, or a name); a
// number of no known subfunction gives Kind Other. False when it is neither.
bool FindDiagSub(const std::string &text, DiagSub *out);
// The subfunctions that return a counter, 11 to 18.
std::vector<DiagSub> DiagCounters();
// "query, restart, ..." for messages and help.
std::string DiagSubNames();

// The answer of `frame` to `request` in lines for a person: the function,
// its fields and values as far as they are known.
std::vector<std::string> DecodeAnswer(const std::vector<uint8_t> &request, const std::vector<uint8_t> &frame);

} // namespace host
