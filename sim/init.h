// Initial table contents. A spec is one of
//   zero        every table cleared (the start state)
//   index       values that tell address and table apart: holding register
//               i = i, input register i = i ^ 0xFFFF, coil i = i odd,
//               discrete input i = (i % 3 == 0); a double-word holding cell
//               i = i << 16 | (i ^ 0xFFFF), an input one the halves swapped
//   file:PATH   lines "TABLE ADDRESS VALUE..." (TABLE 0, 1, 3 or 4; values
//               in C notation, filling consecutive addresses; '#' comments)
// Every station served gets the same contents.
#pragma once

#include <string>

#include "slave.h"

namespace mbsim {

bool ApplyInit(Slave &slave, const std::string &spec, std::string &error);

// The "file:" form on text already read.
bool ApplyInitText(Slave &slave, const std::string &text, std::string &error);

} // namespace mbsim
