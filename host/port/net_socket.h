// What a line over the network needs of the system's sockets, for every
// such transport (tcp_port.cpp, udp_port.cpp): the few calls that differ
// between BSD sockets and Winsock, a line's name "SCHEME://HOST:PORT", a
// connect (or, for a datagram socket, the choice of its peer) within a
// time-out that bounds the name lookup too, and the wait for the far line.
// The socket is the port's Handle (a descriptor on POSIX, a SOCKET on
// Windows).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cstdint>
#include <string>

#include "port/serial_port.h"

namespace host {
namespace net {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
#endif

// send()'s flags: a closed connection is an error, not SIGPIPE.
int SendFlags();
void CloseSocket(Socket s);
int LastSocketError();
// The error of a call that would have waited (or was interrupted).
bool WouldBlock(int e);
std::string SocketErrorText(int e);
// Starts the system's sockets once (Winsock); false when they do not start.
bool StartSockets();

// 1 when the socket is ready (readable, or writable, or failed: the next
// call tells which), 0 when `ms` passed, -1 on an error of the wait.
int WaitSocket(Socket s, bool forWrite, int32_t ms);

inline Socket SocketOf(const SerialPort *port) { return static_cast<Socket>(port->Port.Handle); }
inline void SetSocket(SerialPort *port, Socket s) { port->Port.Handle = static_cast<intptr_t>(s); }

// The silent interval's wait of a network line, waitUs (above 0) from now,
// to the microsecond where the system allows (POSIX): true once it has
// passed with nothing to read on a connected line; false at once when bytes
// came, the connection is down or the wait failed, and on Windows, whose
// waits are whole milliseconds: the port then waits by reading.
bool WaitedForFreeSocket(SerialPort *port, int64_t waitUs);

// True for a line written `scheme` ("tcp://") and the rest.
bool IsLineOf(const std::string &line, const char *scheme);

// Splits "SCHEME://HOST:PORT" into the host (brackets removed) and the port;
// false with *error saying what is wrong. `kind` names the line in it
// ("TCP").
bool ParseNetLine(const std::string &line, const char *scheme, const char *kind, std::string *host, std::string *port,
                  std::string *error);

// "tcp 127.0.0.1:5020", "udp [::1]:5020": `word` and the address.
std::string NetLineName(const char *word, const std::string &host, const std::string &service);

// Makes a socket of `type` (SOCK_STREAM, SOCK_DGRAM) connected to the first
// address of host:service that takes it, within timeoutMs for the lookup
// and them all; *address is the numeric address. A stream socket sends
// each request at once (TCP_NODELAY). False with *why saying what went wrong.
bool NetConnect(const std::string &host, const std::string &service, int type, int32_t timeoutMs, Socket *out,
                std::string *address, std::string *why);

// The trace's first line of a network line `name` that went to `address`
// for `host`: the far line's speed, the echo and the gap allowance.
std::string NetOpenNote(const SerialPort *port, const std::string &host, const std::string &address,
                        const SerialConfig &config);

// A device server puts the bytes on its line at the line's speed; like a
// serial write, which returns once they have left, a network write waits for
// that, so the response time-out and the silent interval count from the
// same moment. Nothing when farBaudRate is not above 0.
void WaitForTheFarLine(int32_t farBaudRate, int32_t bytes);

} // namespace net
} // namespace host
