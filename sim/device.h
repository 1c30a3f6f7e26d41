// What mbsim's stations answer beside the tables: diagnostics (function 08)
// with counters each station keeps, report server ID (17), and read device
// identification (43/14) from the identity objects of the options. Pure,
// like the slave model it belongs to.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mbrtu/tables.h"

namespace mbsim {

constexpr uint8_t kFcDiagnostics = MB_FC_DIAGNOSTICS;
constexpr uint8_t kFcReportServerId = MB_FC_REPORT_SERVER_ID;
constexpr uint8_t kFcEncapsulated = MB_FC_ENCAPSULATED;
constexpr uint8_t kMeiReadDeviceId = MB_MEI_READ_DEVICE_ID;
constexpr uint16_t kDiagRestart = 1;

// The counters of diagnostics subfunctions 11 to 18 (Modbus application
// protocol section 6.8), 16 bits each, wrapping.
struct DiagCounters {
    uint16_t busMessages = 0;    // 11: frames with a good CRC seen on the line
    uint16_t busErrors = 0;      // 12: frames with a bad CRC
    uint16_t exceptions = 0;     // 13: exception answers this station sent
    uint16_t serverMessages = 0; // 14: frames for this station, broadcasts included
    uint16_t noResponse = 0;     // 15: frames for it that it did not answer
    uint16_t nak = 0;            // 16: never raised here
    uint16_t busy = 0;           // 17: never raised here
    uint16_t overruns = 0;       // 18: never raised here
};

// Identity objects by id: 0 VendorName, 1 ProductCode, 2 MajorMinorRevision,
// 3 to 0x7F regular, 0x80 to 0xFF extended.
using IdentityObjects = std::map<uint8_t, std::string>;

// The longest object value one answer carries: a PDU of 253 bytes less the
// function code, the 43/14 header of six bytes and the object's id and length.
constexpr int kMaxIdentityValue = 244;

// The objects mbsim gives unless its options say otherwise.
IdentityObjects DefaultIdentity();

// "ID=TEXT" (ID decimal or 0x hex, 0 to 255; TEXT at most kMaxIdentityValue
// bytes) sets an object, "ID=" removes it; false when it is neither.
bool ParseIdentityObject(const std::string &text, IdentityObjects &objects);

// What a station keeps for the device functions.
struct DeviceState {
    DiagCounters counters;
    bool listenOnly = false; // subfunction 04: no answers until a restart (01)
};

// The result of one device function: the bytes after the function code
// written to `out`, or an exception code; noAnswer for a request that the
// standard leaves unanswered.
struct DeviceAnswer {
    uint8_t exception = 0;
    int length = 0;
    bool noAnswer = false;
};

// True for the function codes served here.
bool IsDeviceFunction(uint8_t function);

// Serves `function` with `data` (after the function code) for station `id`.
DeviceAnswer ServeDeviceFunction(DeviceState &state, const IdentityObjects &identity, uint8_t id, uint8_t function,
                                 const uint8_t *data, int length, uint8_t *out);

} // namespace mbsim
