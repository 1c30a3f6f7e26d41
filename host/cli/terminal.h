// The terminal mbhost writes to, for the live poll table and progress lines:
// whether a stream is one, how wide it is, and the escape sequences that
// redraw in place (on Windows the console is switched to take them).
#pragma once

#include <cstdio>
#include <string>

namespace host {

bool IsTerminal(FILE *stream);

// Columns and rows of the terminal behind stdout; 80 and 24 when they
// cannot be told.
int TerminalColumns();
int TerminalRows();

// Lets the console behind `stream` (stdout or stderr) take ANSI escape
// sequences; false when it cannot.
bool EnableEscapes(FILE *stream);

// The current time in ISO 8601, UTC, with milliseconds:
// "2026-12-30T09:12:00.123Z".
std::string IsoTimeNow();

} // namespace host
