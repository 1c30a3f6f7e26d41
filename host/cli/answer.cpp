// Reading a rejected answer; see answer.h.
#include "cli/answer.h"

#include <algorithm>
#include <cstdio>

#include "mbrtu/tables.h"
#include "rtu/crc.h"

namespace host {
namespace {

constexpr uint8_t kExceptionFlag = MB_EXCEPTION_FLAG;
constexpr int32_t kCrcBytes = 2;
constexpr int32_t kExceptionFrameBytes = MB_EXCEPTION_ANSWER_LEN;
constexpr int32_t kWriteAnswerBytes = 8; // station, function, address, value or quantity, CRC
constexpr int32_t kReadHeaderBytes = 3;  // station, function, byte count

std::string Hex2(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// The length of the frame that begins at `frame`, from its function code
// (and byte count); 0 for a function a master of this driver never sees.
int32_t FrameLength(const uint8_t *frame, int32_t count) {
    if (count < 2) {
        return 0;
    }
    const uint8_t function = frame[1];
    if ((function & kExceptionFlag) != 0) {
        return kExceptionFrameBytes;
    }
    switch (function) {
    case MB_FC_READ_COILS:
    case MB_FC_READ_DISCRETE_INPUTS:
    case MB_FC_READ_HOLDING_REGISTERS:
    case MB_FC_READ_INPUT_REGISTERS:
        return count < kReadHeaderBytes ? 0 : kReadHeaderBytes + frame[2] + kCrcBytes;
    case MB_FC_WRITE_SINGLE_COIL:
    case MB_FC_WRITE_SINGLE_REGISTER:
    case MB_FC_WRITE_MULTIPLE_COILS:
    case MB_FC_WRITE_MULTIPLE_REGISTERS:
        return kWriteAnswerBytes;
    default:
        return 0;
    }
}

// The frame at `frame` is whole and its CRC holds.
bool IsWholeFrame(const uint8_t *frame, int32_t count) {
    const int32_t length = FrameLength(frame, count);
    return length > 0 && length <= count && MB_CheckCrc(frame, length - kCrcBytes) == 1;
}

std::string DescribeFrame(const uint8_t *frame, uint8_t station) {
    const std::string from = "station " + std::to_string(frame[0]);
    const uint8_t function = static_cast<uint8_t>(frame[1] & ~kExceptionFlag);
    if (frame[0] != station) {
        return from + " answered function " + Hex2(function) + " instead of station " + std::to_string(station) +
               ", with a valid CRC";
    }
    if ((frame[1] & kExceptionFlag) != 0) {
        return from + " answered exception " + Hex2(frame[2]) + " (" + ExceptionWords(frame[2]) + ") to function " +
               Hex2(function);
    }
    return ""; // a valid answer the driver turned down for what it holds
}

} // namespace

const char *ExceptionWords(uint8_t code) {
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "a code the standard does not define";
    }
}

std::string DescribeAnswer(const uint8_t *bytes, int32_t count, uint8_t station) {
    // The frame starts at the first byte, or where the driver's hunt found
    // the station's byte after stray ones.
    int32_t start = 0;
    while (start < count && bytes[start] != station) {
        ++start;
    }
    if (IsWholeFrame(bytes, count)) {
        return DescribeFrame(bytes, station);
    }
    if (start < count && IsWholeFrame(bytes + start, count - start)) {
        return DescribeFrame(bytes + start, station);
    }
    const int32_t length = start < count ? FrameLength(bytes + start, count - start) : 0;
    if (length > 0 && length <= count - start) {
        return "station " + std::to_string(station) + " answered function " +
               Hex2(static_cast<uint8_t>(bytes[start + 1] & ~kExceptionFlag)) + " with a bad CRC";
    }
    return "";
}

std::string DescribeGapEnd(int32_t got, int32_t wanted, int64_t silenceUs, int32_t allowanceMs, uint8_t station) {
    // Twice the allowance, and at least 20 ms more: the next step up the
    // figures of a USB adapter's timer (16 ms) and of a device server.
    constexpr int32_t kSuggestedStepMs = 20;
    const int32_t suggested = std::max(2 * allowanceMs, allowanceMs + kSuggestedStepMs);
    char silence[32];
    std::snprintf(silence, sizeof silence, "%.1f", static_cast<double>(silenceUs) / 1000.0);
    return "the answer of station " + std::to_string(station) + " stopped after " + std::to_string(got) + " of " +
           std::to_string(wanted) + " bytes: no byte for " + silence + " ms, longer than the gap allowance of " +
           std::to_string(allowanceMs) +
           " ms (a USB adapter's latency timer, a device server's TCP segments or a slave that pauses inside its "
           "answer leave such gaps); --char-timeout " +
           std::to_string(suggested) + " allows a longer gap";
}

} // namespace host
