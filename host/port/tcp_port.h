// A CommPort over a TCP connection that carries raw Modbus RTU frames, as a
// serial device server, an Ethernet gateway in "raw" or "TCP server" mode, or
// ser2net in raw mode offers them: no Modbus/TCP header, the CRC kept. It is
// the serial port's record (serial_port.h) with a transport of its own, so
// the time-outs, the echo check and the trace are the serial port's: the
// inter-character time-out follows the baud rate, which describes the speed
// of the far line.
//
// The line: "tcp://HOST:PORT", HOST an IPv4 address, a name, or an IPv6
// address in brackets (tcp://[::1]:5020). Handle is the socket (a descriptor
// on POSIX, a SOCKET on Windows), and the driver's purge drops what has
// arrived on it and not been read.
//
// Connection. TcpOpen connects within SerialConfig::ConnectTimeoutMs (every
// address the name resolves to, in turn) and fails with the system's reason
// when the server refuses or does not answer. A read or write that finds the
// connection closed or reset by the server fails (a read returns -1, a write
// sends nothing), and every later exchange of the same call of the driver
// fails at once: that call fails cleanly. The next call connects again before
// its first request. A connection that the server closed between two calls
// is noticed by the purge that opens the next call and made again at once.
// CallProblem says what happened; the trace has a "--" line for each drop
// and each new connection.
#pragma once

#include <string>

#include "port/line.h" // LineOpen, which opens a TCP line among the others
#include "port/serial_port.h"

namespace host {

// True for a line written "tcp://...".
bool IsTcpLine(const std::string &line);

// Splits "tcp://HOST:PORT" into the host (brackets removed) and the port;
// false with *error saying what is wrong.
bool ParseTcpLine(const std::string &line, std::string *host, std::string *port, std::string *error);

// Connects to `line`; on failure *error says why and the port stays closed.
bool TcpOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error);

// Closes the connection, if any.
void TcpClose(SerialPort *port);

} // namespace host
