// Opening a line by its name (line.h): the table of network transports.
#include "port/line.h"

#include "port/net_socket.h"

namespace host {

// Opens and closes a port whose kind of line is known only by its name: SchemeOf compares the name
// with each row of the table, a match is opened by that row's Open, and any other name goes to
// SerialOpen as a device path.
extern const LineScheme kTcpScheme; // tcp_port.cpp
extern const LineScheme kUdpScheme; // udp_port.cpp

namespace {

const LineScheme *const kSchemes[] = {&kTcpScheme, &kUdpScheme};

const LineScheme *SchemeOf(const std::string &line) {
    for (const LineScheme *s : kSchemes) {
        if (net::IsLineOf(line, s->Scheme)) {
            return s;
        }
    }
    return nullptr;
}

} // namespace

bool IsNetworkLine(const std::string &line) { return SchemeOf(line) != nullptr; }

bool LineOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error) {
    const LineScheme *scheme = SchemeOf(line);
    return scheme != nullptr ? scheme->Open(port, line, config, error) : SerialOpen(port, line, config, error);
}

// Closing goes by the port's Transport, not by a name; a port with no transport, or one without a
// Close, is left alone.
void LineClose(SerialPort *port) {
    if (port->Transport != nullptr && port->Transport->Close != nullptr) {
        port->Transport->Close(port);
    }
}

} // namespace host
