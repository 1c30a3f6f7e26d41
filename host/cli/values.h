// Values as the user writes and reads them: decimal or 0x hex in, decimal
// and hex out; 32-bit values as two 16-bit host values, low-order word first
// (the order the driver keeps a double word of kind 2 in).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// A value that fits `bits` bits (1, 16 or 32), signed or unsigned: "1234",
// "-5", "0x1F". false when it does not parse or fit.
bool ParseValue(const std::string &text, int bits, uint32_t *value);

// "1234 (0x04D2)"; 32-bit values also show their signed reading when negative.
std::string FormatValue(uint32_t value, int bits);

uint32_t JoinWords(uint16_t low, uint16_t high);

} // namespace host
