// Framing and sending mbhost's own requests; see device_request.h.
#include "cli/device_request.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/answer.h"
#include "cli/session.h"
#include "mbrtu/tables.h"
#include "rtu/crc.h"

namespace host {
namespace {

// Sends a Modbus RTU request over the serial port, judges what comes back and words the outcome
// for the user. Ask runs the tries: it prepares the line, writes the frame with its CRC, lets
// ReadAnswerBytes gather the reply and hands those bytes to TakeAnswer, which fills the
// DeviceAnswer. An answer, an exception or a failed write ends the loop at once, while silence and
// garbled bytes lead to another try as long as one is left. DescribeHeard then turns the finished
// record into text.
constexpr int32_t kExceptionAnswer = 5; // station, function, code, CRC

// Hunts the station byte (stray bytes before it are skipped, within the
// response time-out) and reads on until the inter-character time-out: the
// count of bytes from the station byte on, 0 when it never came. *stray
// counts the bytes skipped.
int32_t ReadAnswerBytes(SerialPort *port, const LinkSettings &settings, uint8_t station, uint8_t *buffer,
                        int32_t *stray) {
    CommPort *line = &port->Port;
    *stray = 0;
    for (;;) {
        if (line->ReadBytes(line, &settings, buffer, 1) != 1) {
            return 0;
        }
        if (buffer[0] == station) {
            break;
        }
        if (++*stray > kMaxAdu) {
            return 0; // a line that never falls quiet
        }
    }
    // The limit leaves room for the station byte already stored, so the whole fits the caller's
    // kMaxAdu bytes.
    const int32_t rest = line->ReadBytes(line, nullptr, buffer + 1, kMaxAdu - 1);
    // The station byte counts even when nothing follows, so 0 keeps its one meaning; a negative
    // read result counts as no more bytes.
    return 1 + std::max(rest, 0);
}

// What the bytes from the station byte on are: an answer, an exception, or
// garbled (with why).
void TakeAnswer(const std::vector<uint8_t> &request, const uint8_t *bytes, int32_t got, DeviceAnswer *a) {
    const int32_t length = AnswerLength(request, bytes, got);
    // A positive length drops bytes after the frame: length 7 with 9 received puts end at 7. A
    // negative one takes all that came and leaves the verdict to the CRC. Length 0, or one beyond
    // what came, is a short answer.
    const int32_t end = length > 0 ? length : got;
    if (length == 0 || end > got) {
        a->What = Heard::Garbled;
        a->Problem = "a short answer (" + std::to_string(got) + " bytes: " + HexBytes(bytes, got) + ")";
        return;
    }
    // Station, function and CRC make four bytes, the least accepted. This test runs first, so the
    // CRC check gets no length below 2.
    if (end < kExceptionAnswer - 1 || MB_CheckCrc(bytes, end - kCrcLen) != 1) {
        a->What = Heard::Garbled;
        a->Problem = "an answer with a bad CRC (" + HexBytes(bytes, end) + ")";
        return;
    }
    a->Frame.assign(bytes, bytes + end);
    if (bytes[1] == request[1]) {
        a->What = Heard::Answer;
    } else if (bytes[1] == (request[1] | kExceptionFlag)) {
        a->What = Heard::Exception;
    } else {
        a->What = Heard::Garbled;
        a->Problem = "an answer of function " + HexBytes(bytes + 1, 1) + " to function " + HexBytes(&request[1], 1);
    }
}

} // namespace

// An answered request needs at least its station and function bytes, since TakeAnswer compares the
// reply with request[1].
DeviceAnswer Ask(SerialPort *port, const Options &opts, const std::vector<uint8_t> &request, bool answered) {
    DeviceAnswer a;
    const std::vector<uint8_t> frame = WithCrc(request);
    const int32_t n = static_cast<int32_t>(frame.size());
    const LinkSettings settings = SerialLinkSettings(SerialConfigOf(opts), port->CharTimeoutMs);
    CommPort *line = &port->Port;
    int32_t strayTotal = 0;
    for (int32_t t = 0; t < std::max(opts.Retries, 1); ++t) {
        line->Prepare(line, 0);
        // A failed write ends the call without another try and is not counted in Tries.
        if (line->WriteBytes(line, &settings, frame.data(), n) != n) {
            a.What = Heard::LineFailed;
            a.Problem = !port->CallProblem.empty() ? port->CallProblem : "the request did not go out whole";
            return a;
        }
        ++a.Tries;
        if (request[0] == 0 || !answered) {
            a.What = Heard::Unanswered;
            return a;
        }
        uint8_t bytes[kMaxAdu];
        int32_t stray = 0;
        const int32_t got = ReadAnswerBytes(port, settings, request[0], bytes, &stray);
        strayTotal += stray;
        if (got == 0) {
            // Stray bytes add up over the tries, so silence on the last one still gives Garbled if
            // an earlier one skipped noise.
            a.What = strayTotal == 0 ? Heard::Nothing : Heard::Garbled;
            a.Problem =
                std::to_string(strayTotal) + " bytes came back, none a frame of station " + std::to_string(request[0]);
            continue;
        }
        TakeAnswer(request, bytes, got, &a);
        if (a.What == Heard::Answer || a.What == Heard::Exception) {
            return a;
        }
    }
    return a;
}

std::string DescribeHeard(const DeviceAnswer &answer, const Options &opts, uint8_t station) {
    const std::string tries = " (" + std::to_string(answer.Tries) + (answer.Tries == 1 ? " request" : " requests") +
                              " sent, --retries " + std::to_string(opts.Retries) + ", --timeout " +
                              std::to_string(opts.TimeoutMs) + " ms)";
    switch (answer.What) {
    case Heard::Exception: {
        // TakeAnswer stores no frame under four bytes, so index 2 exists. Clearing the flag below
        // turns function 0x83 back into 0x03.
        const uint8_t code = answer.Frame[2];
        return "station " + std::to_string(station) + " answered exception " + HexBytes(&code, 1) + " (" +
               ExceptionWords(code) + ") to function " +
               HexBytes(std::vector<uint8_t>{static_cast<uint8_t>(answer.Frame[1] & ~kExceptionFlag)}.data(), 1);
    }
    case Heard::Nothing:
        return "no response from station " + std::to_string(station) + tries;
    case Heard::Garbled:
        return "no valid answer from station " + std::to_string(station) + ": " + answer.Problem + tries +
               "; --trace shows the frames";
    case Heard::LineFailed:
        return answer.Problem;
    default:
        return "";
    }
}

bool RequestStation(const Options &opts, bool broadcastOk, uint8_t *station, std::string *error) {
    if (opts.Station == 0 && !broadcastOk) {
        *error = opts.Command +
                 " needs an answer, and station 0 is the broadcast address, which none gives; name a "
                 "station 1 to 255 with --station";
        return false;
    }
    *station = static_cast<uint8_t>(opts.Station);
    return true;
}

} // namespace host
