// What the bytes that came back after a request say, once the driver has
// rejected them: an exception response of the station, a frame from another
// station, or the station's answer with a bad CRC. The port keeps the bytes
// of the last request (SerialPort::Received); the driver says only 0.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "station 1 answered exception 02 (illegal data address) to function 03",
// "station 2 answered function 03 instead of station 1, with a valid CRC" or
// "station 1 answered function 03 with a bad CRC"; "" when the bytes are none of these
// (too few, or no frame that can be told apart from noise).
// "illegal data address" for exception code 02, and so on (Modbus
// application protocol section 7).
const char *ExceptionWords(uint8_t code);

std::string DescribeAnswer(const uint8_t *bytes, int32_t count, uint8_t station);

// An answer that stopped on the port's gap allowance (SerialPort::LastRest):
// "the answer of station 1 stopped after 37 of 205 bytes: no byte for 5.3 ms,
// longer than the gap allowance of 5 ms ...; --char-timeout 40 allows a
// longer gap". `got` and `wanted` count the answer's bytes, `silenceUs` the
// silence that ended the read.
std::string DescribeGapEnd(int32_t got, int32_t wanted, int64_t silenceUs, int32_t allowanceMs, uint8_t station);

} // namespace host
