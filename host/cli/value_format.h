// How register values are shown and typed: --format and --word-order.
//
//   unsigned  16-bit 0..65535 (a 32-bit tag: 0..4294967295)
//   signed    two's complement, -32768..32767 (a 32-bit tag: 32 bits)
//   hex       0x04D2 (a 32-bit tag: 0x12345678)
//   binary    0b0000010011010010
//   u32, s32  32-bit integers over two registers
//   float     IEEE 754 single precision over two registers
//
// A 32-bit value lies in two registers; the word order names where its
// bytes A (most significant) to D go on the wire: ABCD (high word first,
// the default over two registers), CDAB (low word first), BADC and DCBA
// (bytes swapped inside each register). A 32-bit tag of a map keeps the
// order the driver gives its kind unless --word-order says otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace host {

enum class ValueFormat { Default, Unsigned, Signed, Hex, Binary, U32, S32, Float };
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

// The --format and --word-order words; false for another word.
bool ParseValueFormat(const std::string &text, ValueFormat *format);
bool ParseWordOrder(const std::string &text, WordOrder *order);
const char *FormatName(ValueFormat format);

// "unsigned, signed, hex, binary, u32, s32, float".
const char *FormatNames();

// u32, s32 and float: two registers per value whatever the tag.
bool FormatTakesTwoRegisters(ValueFormat format);

// The 32-bit value of two registers as they lie on the wire (first the one
// at the lower address), in `order`, and back.
uint32_t JoinRegisters(const uint16_t wire[2], WordOrder order);
void SplitRegisters(uint32_t value, WordOrder order, uint16_t wire[2]);

// A value of `bits` bits (16 or 32) as `format` shows it; Default is the
// plain "1234 (0x04D2)" of mbhost's output.
std::string FormatRegisterValue(uint32_t value, int bits, ValueFormat format);

// The same value for --json: a number (signed, float) or a string (hex,
// binary).
std::string JsonRegisterValue(uint32_t value, int bits, ValueFormat format);

// A value typed by the user for a register value of `bits` bits (16 or 32)
// in `format`: decimal, -200, 0x1F, 0b101, and for float (or a 32-bit tag
// with Default) 3.5 or 1e-3. false with the reason in *error when it does
// not read or does not fit.
bool ParseRegisterValue(const std::string &text, int bits, ValueFormat format, uint32_t *value, std::string *error);

} // namespace host
