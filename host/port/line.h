// A line opened by its name, as --port gives it: "SCHEME://..." for a line
// over the network (tcp://HOST:PORT, udp://HOST:PORT), anything else a
// serial device. The schemes are a table in line.cpp, one row for each
// network transport; a new transport is a file of its own and a row there.
#pragma once

#include <string>

#include "port/serial_port.h"

namespace host {

// A network transport as line.cpp lists it: the start of its lines'
// names, and how to open one.
struct LineScheme {
    const char *Scheme; // "tcp://"
    bool (*Open)(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error);
};

// True for a line over the network (any scheme of the table).
bool IsNetworkLine(const std::string &line);

// Opens the line `line` names; on failure *error says why and the port
// stays closed. LineClose closes any of them.
bool LineOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error);
void LineClose(SerialPort *port);

} // namespace host
