// Requests the module does not make (device identification, report server
// ID, diagnostics, any raw frame), sent by mbhost itself through its own
// port: the port keeps the silent interval, removes an echo, traces and
// times out as it does for the module's requests. This helper adds the
// CRC, hunts the station byte of the answer, ends the answer where its
// function code says (or at the inter-character time-out), checks the CRC
// and asks again while the station stays silent or garbles its answer.
// Host-side C++: results are records with a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/device_decode.h"
#include "cli/options.h"
#include "port/serial_port.h"

namespace host {

enum class Heard {
    Answer,     // a whole answer of the station with a good CRC
    Exception,  // the station's exception answer
    Nothing,    // silence through every try
    Garbled,    // bytes came, but no answer of the station with a good CRC
    Unanswered, // sent to station 0, which no station answers, or a request that none
    LineFailed  // the request did not go out, or its echo differed
};

struct DeviceAnswer {
    Heard What = Heard::Nothing;
    std::vector<uint8_t> Frame; // the answer from station byte to CRC (Answer, Exception)
    int32_t Tries = 0;          // requests sent
    std::string Problem;        // Garbled, LineFailed: what was wrong
};

// Sends `request` (station byte first, no CRC) and waits for its answer,
// --retries tries (0 acts as 1) while the station is silent or garbles.
// With `answered` false (a request the standard leaves unanswered) it is
// sent once, and Unanswered comes back at once, as for station 0.
DeviceAnswer Ask(SerialPort *port, const Options &opts, const std::vector<uint8_t> &request, bool answered = true);

// Why `answer` is no answer to take, for the user: the exception named, the
// silence with the tries and time-outs, or what was garbled; "" for Answer.
std::string DescribeHeard(const DeviceAnswer &answer, const Options &opts, uint8_t station);

// The station --station names for a request of mbhost's own; refuses 0,
// which no station answers, unless `broadcastOk`.
bool RequestStation(const Options &opts, bool broadcastOk, uint8_t *station, std::string *error);

} // namespace host
