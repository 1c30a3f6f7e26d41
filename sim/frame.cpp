/*
 * Cuts the byte stream from a master into requests. AcceptBytes collects bytes in a Receiver, and
 * TakeFramedRequest removes a request from its front once the function code tells the length and
 * the CRC holds. TakeOnSilence empties the Receiver when the caller has seen the line go quiet,
 * and passes the bytes on without checking a CRC. After an overflow only TakeOnSilence makes the
 * Receiver usable again.
 */
#include "frame.h"

#include <cstring>

#include "mbrtu/line_timing.h"

namespace mbsim {
namespace {

constexpr int kFixedRequest = 8;       // function codes 1 to 6: 6 bytes and the CRC
constexpr int kByteCountIndex = 6;     // function codes 15 and 16
constexpr int kMultiWriteOverhead = 9; // 7 header bytes and the CRC
constexpr int64_t kFastLineIntervalUs = MBRTU_FIXED_SILENT_US;
constexpr int kFastLineBaud = MBRTU_FIXED_TIMING_ABOVE_BAUD;
constexpr int kServerIdRequest = 4; // station, function, CRC
constexpr int kDeviceIdRequest = 7; // station, 2B, 0E, code, object, CRC

// Needs count <= rx.length. The ranges may overlap, hence memmove and not memcpy.
void DropFront(Receiver &rx, int count) {
    std::memmove(rx.bytes, rx.bytes + count, static_cast<size_t>(rx.length - count));
    rx.length -= count;
}

} // namespace

int ExpectedRequestLength(const uint8_t *bytes, int have) {
    if (have < 2) {
        return 0;
    }
    const uint8_t function = bytes[1];
    if (function >= 1 && function <= 6) {
        return kFixedRequest;
    }
    if (function == 15 || function == 16) {
        // The byte count is the seventh byte, so fewer than 7 bytes cannot tell the length. A
        // write of two registers has byte count 4 and is 9 + 4 = 13 bytes long.
        return have > kByteCountIndex ? kMultiWriteOverhead + bytes[kByteCountIndex] : 0;
    }
    if (function == kFcReportServerId) {
        return kServerIdRequest;
    }
    if (function == kFcEncapsulated) {
        return have > 2 ? (bytes[2] == kMeiReadDeviceId ? kDeviceIdRequest : -1) : 0;
    }
    if (function == kFcDiagnostics) {
        // Return query data (00 00) carries any length; the others one word.
        return have > 3 ? (bytes[2] == 0 && bytes[3] == 0 ? -1 : kFixedRequest) : 0;
    }
    return -1;
}

void AcceptBytes(Receiver &rx, const uint8_t *bytes, int count) {
    const int room = kMaxFrame - rx.length;
    const int kept = count < room ? count : room;
    std::memcpy(rx.bytes + rx.length, bytes, static_cast<size_t>(kept));
    rx.length += kept;
    if (kept < count) {
        rx.overflow = true;
    }
}

int TakeFramedRequest(Receiver &rx, uint8_t *frame) {
    if (rx.overflow) {
        return 0;
    }
    const int expected = ExpectedRequestLength(rx.bytes, rx.length);
    // A failed check leaves the bytes pending, so the caller can try again after more have
    // arrived.
    if (expected <= 0 || expected > kMaxFrame || rx.length < expected || !HasValidCrc(rx.bytes, expected)) {
        return 0;
    }
    std::memcpy(frame, rx.bytes, static_cast<size_t>(expected));
    DropFront(rx, expected);
    return expected;
}

int TakeOnSilence(Receiver &rx, uint8_t *frame) {
    const int length = rx.overflow ? 0 : rx.length;
    std::memcpy(frame, rx.bytes, static_cast<size_t>(length));
    rx.length = 0;
    rx.overflow = false;
    return length;
}

int64_t SilentIntervalUs(int baud, int bitsPerChar, int64_t floorUs) {
    int64_t us = kFastLineIntervalUs;
    if (baud > 0 && baud <= kFastLineBaud) {
        // Works in tenths of a microsecond and rounds up, so the interval is never shorter than
        // 3.5 characters: 9600 baud with 11 bits gives 40104 tenths, hence 4011 us.
        us = (35LL * bitsPerChar * 1000000 / baud + 9) / 10;
    }
    return us < floorUs ? floorUs : us;
}

std::string FormatHex(const uint8_t *bytes, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

} // namespace mbsim
