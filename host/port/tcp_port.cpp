// The TCP transport of the port: connect with a time-out, raw reads and
// writes on a non-blocking socket, the purge, the drop and the reconnect.
// The time-outs, the echo check and the trace are the serial port's
// (serial_port_common.cpp), the socket calls net_socket.h's.
#include "port/tcp_port.h"

#include "port/line.h"
#include "port/net_socket.h"
#include "port/serial_port_common.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace host {
namespace {

using namespace serial_detail;
using namespace net;

constexpr int kMaxPurgeChunks = 256;
constexpr int kPurgeChunk = 512;

// What a TCP line alone needs, behind SerialPort::State: where it goes, to
// connect again, and the speed of the device server's own line.
struct TcpLine {
    std::string Host;
    std::string Service;
    int32_t ConnectTimeoutMs = kDefaultConnectTimeoutMs;
    int32_t FarBaudRate = 0;
};

const TcpLine *LineOf(const SerialPort *port) { return static_cast<const TcpLine *>(port->State); }

// The connection is gone: the socket is closed, the call in progress fails
// and the next one connects again.
void Drop(SerialPort *port, const std::string &why) {
    if (!port->Connected) {
        return;
    }
    CloseSocket(SocketOf(port));
    SetSocket(port, kNoSocket);
    port->Connected = false;
    port->CallProblem = port->Name + ": " + why;
    SerialTraceNote(port, port->CallProblem);
}

void DropOnError(SerialPort *port, int e) { Drop(port, "the connection failed: " + SocketErrorText(e)); }

// A device server that keeps Nagle's algorithm on holds the later segments
// of an answer until the first is acknowledged; Linux acknowledges at once
// only while asked to after each read, else up to 40 ms late.
void AcknowledgeAtOnce(const SerialPort *port) {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(SocketOf(port), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)port;
#endif
}

int32_t TcpReadRaw(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs, int64_t /*nowUs*/) {
    for (;;) {
        if (!port->Connected) {
            return -1;
        }
        ++port->PollCalls;
        const int ready = WaitSocket(SocketOf(port), false, MsUntil(deadlineUs));
        if (ready == 0) {
            return 0;
        }
        if (ready < 0) {
            DropOnError(port, LastSocketError());
            return -1;
        }
        ++port->ReadCalls;
        const auto r = recv(SocketOf(port), reinterpret_cast<char *>(buffer), static_cast<int>(n), 0);
        if (r > 0) {
            AcknowledgeAtOnce(port);
            return static_cast<int32_t>(r);
        }
        if (r == 0) {
            Drop(port, "the server closed the connection");
            return -1;
        }
        const int e = LastSocketError();
        if (!WouldBlock(e)) {
            DropOnError(port, e);
            return -1;
        }
        if (MsUntil(deadlineUs) == 0) {
            return 0;
        }
    }
}

int32_t TcpReadArrived(SerialPort *port, uint8_t *buffer, int32_t n) {
    return TcpReadRaw(port, buffer, n, kNoWaitUs, kClockUnread);
}

int32_t TcpWriteRaw(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs) {
    if (waitUs > 0 && !WaitedForFreeSocket(port, waitUs)) {
        return kLineNotFree; // the port waits by reading
    }
    int32_t sent = 0;
    const int64_t deadline = NowUs() + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    while (sent < n && port->Connected) {
        const auto w = send(SocketOf(port), reinterpret_cast<const char *>(buffer + sent), static_cast<int>(n - sent),
                            SendFlags());
        if (w > 0) {
            sent += static_cast<int32_t>(w);
            continue;
        }
        const int e = LastSocketError();
        if (w == 0 || !WouldBlock(e)) {
            DropOnError(port, e);
            break;
        }
        if (MsUntil(deadline) == 0 || WaitSocket(SocketOf(port), true, MsUntil(deadline)) < 0) {
            break; // the server takes nothing: the write fails, the connection stays
        }
    }
    WaitForTheFarLine(LineOf(port)->FarBaudRate, sent);
    return sent;
}

// Reads and drops what has arrived, without waiting; finds a connection the
// server closed while no call was in progress.
void TcpPurgeInput(SerialPort *port) {
    char sink[kPurgeChunk];
    for (int i = 0; i < kMaxPurgeChunks && port->Connected; ++i) {
        if (WaitSocket(SocketOf(port), false, 0) <= 0) {
            return;
        }
        const auto r = recv(SocketOf(port), sink, sizeof sink, 0);
        if (r == 0) {
            Drop(port, "the server closed the connection");
        } else if (r < 0) {
            const int e = LastSocketError();
            if (WouldBlock(e)) {
                return;
            }
            DropOnError(port, e);
        }
    }
}

void TcpRestore(SerialPort *port) {
    if (port->Connected) {
        return;
    }
    const TcpLine *line = LineOf(port);
    Socket s = kNoSocket;
    std::string address;
    std::string why;
    if (!NetConnect(line->Host, line->Service, SOCK_STREAM, line->ConnectTimeoutMs, &s, &address, &why)) {
        port->CallProblem = "cannot connect again to " + port->Name + ": " + why;
        SerialTraceNote(port, port->CallProblem);
        return;
    }
    SetSocket(port, s);
    port->Connected = true;
    ++port->Reconnects;
    port->CallProblem.clear();
    SerialTraceNote(port, port->Name + " connected again");
}

// Prepare looks and purges at once: a connection that went down is made
// again before anything of the call.
const PortTransport kTcpTransport = {TcpReadRaw, TcpReadArrived, TcpWriteRaw, TcpPurgeInput,
                                     TcpRestore, TcpClose,       false};

constexpr char kScheme[] = "tcp://";

} // namespace

bool IsTcpLine(const std::string &line) { return IsLineOf(line, kScheme); }

bool ParseTcpLine(const std::string &line, std::string *host, std::string *port, std::string *error) {
    return ParseNetLine(line, kScheme, "TCP", host, port, error);
}

bool TcpOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error) {
    std::string host;
    std::string service;
    if (!CheckConfig(config, error) || !ParseTcpLine(line, &host, &service, error)) {
        return false;
    }
    if (config.ConnectTimeoutMs <= 0) {
        *error = "time-outs must be positive";
        return false;
    }
    const std::string name = NetLineName("tcp", host, service);
    if (!StartSockets()) {
        *error = "cannot connect to " + name + ": Windows sockets do not start";
        return false;
    }
    Socket s = kNoSocket;
    std::string address;
    std::string why;
    if (!NetConnect(host, service, SOCK_STREAM, config.ConnectTimeoutMs, &s, &address, &why)) {
        *error = "cannot connect to " + name + ": " + why;
        return false;
    }
    port->Shape = LineShape{LineKind::Network, 0, ""};
    InstallOperations(port, static_cast<intptr_t>(s), config, &kTcpTransport);
    port->State = new TcpLine{host, service, config.ConnectTimeoutMs, config.BaudRate};
    port->Name = name;
    port->Reconnects = 0;
    SerialTraceNote(port, NetOpenNote(port, host, address, config));
    return true;
}

void TcpClose(SerialPort *port) {
    if (port->State == nullptr) {
        return; // never opened, or closed already
    }
    if (port->Connected) {
        SerialKeepSilence(port); // a broadcast's turnaround outlasts the connection
    }
    SerialFlushTrace(port);
    if (port->Connected) {
        CloseSocket(SocketOf(port));
    }
    port->Connected = false;
    SetSocket(port, kNoSocket);
    delete LineOf(port);
    port->State = nullptr;
}

extern const LineScheme kTcpScheme = {kScheme, TcpOpen};

} // namespace host
