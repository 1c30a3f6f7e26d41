// The UDP transport of the port: RTU frames in datagrams, as a serial
// device server in "UDP" mode or ser2net's udp accepter forward them (no
// Modbus/TCP header, the CRC kept). The line: "udp://HOST:PORT", written as
// a TCP line is (net_socket.h). The time-outs, the echo check and the trace
// are the serial port's (serial_port_common.cpp); --baud gives the speed of
// the far line, as on TCP.
//
// A datagram is read whole: the driver takes an answer's station byte first
// and the rest after it, so what is left of a datagram stays in the line's
// record until the next read takes it, and the purge, a request written and
// the close drop it. A datagram from any address but the one the line names
// is not taken (the socket is connected to it). There is no connection to
// lose: a server that is not there answers with an ICMP "port unreachable",
// which fails the reads until the next request (CallProblem says so); that
// request goes out all the same.
#include "port/line.h"
#include "port/net_socket.h"
#include "port/serial_port_common.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace host {
namespace {

using namespace serial_detail;
using namespace net;

constexpr char kScheme[] = "udp://";
constexpr int32_t kDatagramMax = 512; // an RTU frame is 256 bytes at most
constexpr int kMaxPurgeDatagrams = 64;

// What a UDP line alone needs, behind SerialPort::State: the datagram
// being read, and the speed of the device server's own line.
struct UdpLine {
    uint8_t Datagram[kDatagramMax] = {};
    int32_t Size = 0;
    int32_t Taken = 0;
    int32_t FarBaudRate = 0;
    // The last request was refused (port unreachable): reads fail at once
    // until the next request, as on a connection that went down.
    bool Refused = false;
};

UdpLine *LineOf(SerialPort *port) { return static_cast<UdpLine *>(port->State); }

bool IsRefusal(int e) {
#ifdef _WIN32
    return e == WSAECONNRESET;
#else
    return e == ECONNREFUSED;
#endif
}

// Takes up to n bytes of the datagram in hand.
int32_t TakeHeld(UdpLine *line, uint8_t *buffer, int32_t n) {
    const int32_t take = std::min(n, line->Size - line->Taken);
    std::memcpy(buffer, line->Datagram + line->Taken, static_cast<size_t>(take));
    line->Taken += take;
    return take;
}

// Receives the next datagram into the line's record: 1 when one came, 0
// when none is there, -1 on an error (CallProblem says which).
int ReceiveDatagram(SerialPort *port, UdpLine *line) {
    ++port->ReadCalls;
    const auto r = recv(SocketOf(port), reinterpret_cast<char *>(line->Datagram), kDatagramMax, 0);
    if (r >= 0) {
        line->Size = static_cast<int32_t>(r);
        line->Taken = 0;
        return r > 0 ? 1 : 0;
    }
    const int e = LastSocketError();
    if (WouldBlock(e)) {
        return 0;
    }
    line->Refused = IsRefusal(e);
    port->CallProblem = port->Name + (line->Refused ? ": nothing answers at that address (port unreachable)"
                                                    : ": the read failed: " + SocketErrorText(e));
    return -1;
}

int32_t UdpReadRaw(SerialPort *port, uint8_t *buffer, int32_t n, int64_t deadlineUs, int64_t /*nowUs*/) {
    UdpLine *line = LineOf(port);
    if (line->Refused) {
        return -1;
    }
    for (;;) {
        if (line->Taken < line->Size) {
            return TakeHeld(line, buffer, n);
        }
        ++port->PollCalls;
        const int ready = WaitSocket(SocketOf(port), false, MsUntil(deadlineUs));
        if (ready <= 0) {
            return ready;
        }
        const int got = ReceiveDatagram(port, line);
        if (got < 0) {
            return -1;
        }
        if (got == 0 && MsUntil(deadlineUs) == 0) {
            return 0;
        }
    }
}

int32_t UdpReadArrived(SerialPort *port, uint8_t *buffer, int32_t n) {
    return UdpReadRaw(port, buffer, n, kNoWaitUs, kClockUnread);
}

// Drops the datagram in hand and every one that has arrived, without waiting.
void UdpPurgeInput(SerialPort *port) {
    UdpLine *line = LineOf(port);
    line->Size = 0;
    line->Taken = 0;
    // A refusal of an earlier call's request is dropped with the rest.
    for (int i = 0; i < kMaxPurgeDatagrams && WaitSocket(SocketOf(port), false, 0) > 0; ++i) {
        if (recv(SocketOf(port), reinterpret_cast<char *>(line->Datagram), kDatagramMax, 0) < 0 &&
            WouldBlock(LastSocketError())) {
            break;
        }
    }
    line->Size = 0;
    line->Taken = 0;
}

// The request in one datagram; what was left of an earlier one is stale.
int32_t UdpWriteRaw(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs) {
    UdpLine *line = LineOf(port);
    if (waitUs > 0 && (line->Taken < line->Size || !WaitedForFreeSocket(port, waitUs))) {
        return kLineNotFree; // the port waits by reading (what is in hand first)
    }
    line->Size = 0;
    line->Taken = 0;
    line->Refused = false;
    const auto w = send(SocketOf(port), reinterpret_cast<const char *>(buffer), static_cast<int>(n), SendFlags());
    if (w != n) {
        const int e = LastSocketError();
        port->CallProblem = port->Name + (w < 0 && IsRefusal(e) ? ": nothing answers at that address (port unreachable)"
                                                                : ": the request was not sent: " + SocketErrorText(e));
        return 0;
    }
    WaitForTheFarLine(line->FarBaudRate, n);
    return n;
}

void UdpClose(SerialPort *port) {
    if (port->State == nullptr) {
        return; // never opened, or closed already
    }
    SerialKeepSilence(port); // a broadcast's turnaround outlasts the port
    SerialFlushTrace(port);
    CloseSocket(SocketOf(port));
    SetSocket(port, kNoSocket);
    port->Connected = false;
    delete LineOf(port);
    port->State = nullptr;
}

// Prepare looks and purges at once; the line never goes down.
const PortTransport kUdpTransport = {UdpReadRaw, UdpReadArrived, UdpWriteRaw, UdpPurgeInput, nullptr, UdpClose, false};

bool UdpOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error) {
    std::string host;
    std::string service;
    if (!CheckConfig(config, error) || !ParseNetLine(line, kScheme, "UDP", &host, &service, error)) {
        return false;
    }
    if (config.ConnectTimeoutMs <= 0) {
        *error = "time-outs must be positive";
        return false;
    }
    const std::string name = NetLineName("udp", host, service);
    Socket s = kNoSocket;
    std::string address;
    std::string why;
    if (!StartSockets() || !NetConnect(host, service, SOCK_DGRAM, config.ConnectTimeoutMs, &s, &address, &why)) {
        *error = "cannot open " + name + ": " + (why.empty() ? "Windows sockets do not start" : why);
        return false;
    }
    port->Shape = LineShape{LineKind::Network, 0, ""};
    InstallOperations(port, static_cast<intptr_t>(s), config, &kUdpTransport);
    auto *udp = new UdpLine;
    udp->FarBaudRate = config.BaudRate;
    port->State = udp;
    port->Name = name;
    SerialTraceNote(port, NetOpenNote(port, host, address, config));
    return true;
}

} // namespace

extern const LineScheme kUdpScheme = {kScheme, UdpOpen};

} // namespace host
