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
// The words of a Modbus exception code: "illegal data address".
const char *ExceptionWords(uint8_t code);

std::string DescribeAnswer(const uint8_t *bytes, int32_t count, uint8_t station);

} // namespace host
