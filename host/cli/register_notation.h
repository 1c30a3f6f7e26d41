// Register numbers as device manuals write them, beside mbhost's plain wire
// addresses (plain_address.h):
//
//   40101     five digits: the table digit, then the register counted from 1
//             (0001 to 9999): holding register 101, wire address 100
//   400101    six digits: the same with five (00001 to 65536): wire 100
//   4x0101    the table digit, x, the register counted from 1: wire 100
//
// The table digits: 0 coils, 1 discrete inputs, 3 input registers,
// 4 holding registers. `.BIT` and `@STATION` follow as on plain addresses
// (40101.3@2). With --one-based, plain addresses count from 1 as well:
// hr:101 is wire address 100. Each form becomes the plain wire form before
// it is read, so everything after the parse sees one kind of address.
#pragma once

#include <string>

#include "cli/plain_address.h"

namespace host {

// True for text in the digit notations above (right or wrong: "40101",
// "4x0101", "4001" too, which then fails with the reason).
bool IsRegisterNotation(const std::string &text);

// The plain wire form of `text` ("hr:100.3@2"): the digit notations, and
// with oneBased the plain addresses counted from 1; other text as it is. On
// failure *error quotes the text and says what was expected.
bool ToWireForm(const std::string &text, bool oneBased, std::string *wire, std::string *error);

// Every way of writing the address of `a` (bit and station left out), as
// mbhost convert prints them: "hr:100 (wire), hr:101 (--one-based), 40101,
// 400101, 4x0101"; the five-digit form only where it reaches (up to 9998).
std::string NotationForms(const PlainAddress &a);

} // namespace host
