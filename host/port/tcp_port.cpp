// The TCP transport of the port: connect with a time-out, raw reads and
// writes on a non-blocking socket, the purge, the drop and the reconnect.
// The time-outs, the echo check and the trace are the serial port's
// (serial_port_common.cpp). The few calls that differ between BSD sockets and
// Winsock are wrapped at the top of the file.
#include "port/tcp_port.h"

#include "port/serial_port_common.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "port/win32_error.h"
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <cctype>
#include <chrono>
#include <cstdint>
#include <thread>

namespace host {
namespace {

using namespace serial_detail;

constexpr char kScheme[] = "tcp://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr long kMaxTcpPort = 65535;
constexpr int kMaxPurgeChunks = 256;
constexpr int kPurgeChunk = 512;

#ifdef _WIN32

using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;

void CloseSocket(Socket s) { closesocket(s); }
int LastSocketError() { return WSAGetLastError(); }
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
bool ConnectPending(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
std::string SocketErrorText(int e) { return ErrorText(static_cast<unsigned long>(e)); }

bool SetNonBlocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool StartSockets() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// 1 when the socket is ready (readable, or writable, or failed: the next
// call tells which), 0 when `ms` passed, -1 on an error of the wait.
int WaitSocket(Socket s, bool forWrite, int32_t ms) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int r = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

#else

using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL; // a closed connection is an error, not SIGPIPE

void CloseSocket(Socket s) { close(s); }
int LastSocketError() { return errno; }
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
bool ConnectPending(int e) { return e == EINPROGRESS || e == EINTR; }
std::string SocketErrorText(int e) { return std::strerror(e); }

bool SetNonBlocking(Socket s) { return fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }

bool StartSockets() { return true; }

int WaitSocket(Socket s, bool forWrite, int32_t ms) {
    pollfd pfd{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int r = poll(&pfd, 1, ms);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

#endif

Socket SocketOf(const SerialPort *port) { return static_cast<Socket>(port->Port.Handle); }

void SetSocket(SerialPort *port, Socket s) {
    port->Port.Handle = static_cast<intptr_t>(s);
#ifdef _WIN32
    port->Fd = -1;
#else
    port->Fd = s;
#endif
}

// "tcp 127.0.0.1:5020", "tcp [::1]:5020", "tcp plc-gateway:4001".
std::string LineName(const std::string &host, const std::string &service) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string("tcp ") + (v6 ? "[" + host + "]" : host) + ":" + service;
}

std::string NumericAddress(const addrinfo *ai) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        return "";
    }
    return text;
}

std::string TimeoutWords(int32_t timeoutMs) { return std::to_string(timeoutMs) + " ms (--connect-timeout)"; }

// One address: a non-blocking connect, waited for until deadlineUs.
bool ConnectOne(Socket s, const addrinfo *ai, int64_t deadlineUs, int32_t timeoutMs, std::string *why) {
    if (!SetNonBlocking(s)) {
        *why = SocketErrorText(LastSocketError());
        return false;
    }
    if (connect(s, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)) == 0) {
        return true;
    }
    const int e = LastSocketError();
    if (!ConnectPending(e)) {
        *why = SocketErrorText(e);
        return false;
    }
    const int waited = WaitSocket(s, true, MsUntil(deadlineUs));
    if (waited <= 0) {
        *why = waited == 0 ? "no answer within " + TimeoutWords(timeoutMs) : SocketErrorText(LastSocketError());
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0) {
        error = LastSocketError();
    }
    if (error != 0) {
        *why = SocketErrorText(error);
        return false;
    }
    return true;
}

#if defined(__GLIBC__)

// A name looked up in the background (getaddrinfo_a), waited for until
// deadlineUs. A lookup still under way then cannot always be cancelled: its
// record must outlive it, so it is left to the resolver (a few hundred bytes
// each time a name server does not answer).
int LookUpWithin(const std::string &host, const std::string &service, const addrinfo &hints, int64_t deadlineUs,
                 addrinfo **list) {
    struct Request {
        std::string Host;
        std::string Service;
        addrinfo Hints;
        gaicb Block;
    };
    auto *r = new Request{host, service, hints, gaicb{}};
    r->Block.ar_name = r->Host.c_str();
    r->Block.ar_service = r->Service.c_str();
    r->Block.ar_request = &r->Hints;
    gaicb *requests[] = {&r->Block};
    int rc = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    if (rc != 0) {
        delete r;
        return rc;
    }
    for (;;) {
        rc = gai_error(&r->Block);
        const int64_t left = deadlineUs - NowUs();
        if (rc != EAI_INPROGRESS || left <= 0) {
            break;
        }
        const timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        gai_suspend(requests, 1, &wait);
    }
    if (rc == EAI_INPROGRESS) {
        const int cancel = gai_cancel(&r->Block);
        if (cancel == EAI_NOTCANCELED) {
            return EAI_AGAIN; // r stays with the resolver, which still writes into it
        }
        rc = cancel == EAI_ALLDONE ? gai_error(&r->Block) : EAI_AGAIN;
    }
    *list = rc == 0 ? r->Block.ar_result : nullptr;
    if (rc != 0 && r->Block.ar_result != nullptr) {
        freeaddrinfo(r->Block.ar_result);
    }
    delete r;
    return rc;
}

#else

// Without a lookup in the background the system's own time-outs bound it.
int LookUpWithin(const std::string &host, const std::string &service, const addrinfo &hints, int64_t, addrinfo **list) {
    return getaddrinfo(host.c_str(), service.c_str(), &hints, list);
}

#endif

// The addresses of host:service: a numeric address at once, a name looked up
// within deadlineUs; false with *why saying what went wrong.
bool Resolve(const std::string &host, const std::string &service, int64_t deadlineUs, int32_t timeoutMs,
             addrinfo **list, std::string *why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, list) == 0) {
        return true;
    }
    hints.ai_flags = AI_NUMERICSERV;
    const int rc = LookUpWithin(host, service, hints, deadlineUs, list);
    if (rc == EAI_AGAIN && NowUs() >= deadlineUs) {
        *why = "the name lookup took more than " + TimeoutWords(timeoutMs);
        return false;
    }
    if (rc != 0) {
        *why = std::string("cannot resolve the name: ") + gai_strerror(rc);
        return false;
    }
    return true;
}

// Tries every address of host:service until one connects; the connect
// time-out bounds the name lookup and them all together.
bool Connect(const std::string &host, const std::string &service, int32_t timeoutMs, Socket *out, std::string *address,
             std::string *why) {
    const int64_t deadline = NowUs() + static_cast<int64_t>(timeoutMs) * kUsPerMs;
    addrinfo *list = nullptr;
    if (!Resolve(host, service, deadline, timeoutMs, &list, why)) {
        return false;
    }
    *why = "no address to connect to";
    bool connected = false;
    for (const addrinfo *ai = list; ai != nullptr && !connected; ai = ai->ai_next) {
        const Socket s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == kNoSocket) {
            *why = SocketErrorText(LastSocketError());
            continue;
        }
        if (!ConnectOne(s, ai, deadline, timeoutMs, why)) {
            CloseSocket(s);
            continue;
        }
        // A request goes out at once, not when an earlier segment is acknowledged.
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        *address = NumericAddress(ai);
        *out = s;
        connected = true;
    }
    freeaddrinfo(list);
    return connected;
}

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

// A device server puts the bytes on its line at the line's speed; like a
// serial write, which returns once they have left, this waits for that, so
// the response time-out and the silent interval count from the same moment.
void WaitForTheFarLine(const SerialPort *port, int32_t bytes) {
    if (port->FarBaudRate <= 0 || bytes <= 0) {
        return;
    }
    constexpr int64_t kUsPerSecond = 1000000;
    const int64_t us = static_cast<int64_t>(bytes) * kBitsPerCharacter * kUsPerSecond / port->FarBaudRate;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

int32_t TcpWriteRaw(SerialPort *port, const uint8_t *buffer, int32_t n, int64_t waitUs) {
    if (waitUs > 0) {
        return kLineNotFree; // the port waits by reading, to the millisecond as a socket's waits go
    }
    int32_t sent = 0;
    const int64_t deadline = NowUs() + static_cast<int64_t>(port->ResponseTimeoutMs) * kUsPerMs;
    while (sent < n && port->Connected) {
        const auto w =
            send(SocketOf(port), reinterpret_cast<const char *>(buffer + sent), static_cast<int>(n - sent), kSendFlags);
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
    WaitForTheFarLine(port, sent);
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
    Socket s = kNoSocket;
    std::string address;
    std::string why;
    if (!Connect(port->RemoteHost, port->RemoteService, port->ConnectTimeoutMs, &s, &address, &why)) {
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

bool ParsePortNumber(const std::string &text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const long v = std::stol(text);
    return v >= 1 && v <= kMaxTcpPort;
}

} // namespace

bool IsTcpLine(const std::string &line) { return line.compare(0, kSchemeLength, kScheme) == 0; }

bool ParseTcpLine(const std::string &line, std::string *host, std::string *port, std::string *error) {
    const std::string example = " (e.g. tcp://192.168.1.50:4001, tcp://[::1]:5020)";
    if (!IsTcpLine(line)) {
        *error = "a TCP line starts with tcp://" + example;
        return false;
    }
    const std::string rest = line.substr(kSchemeLength);
    size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "the IPv6 address of " + line + " has no closing ]" + example;
            return false;
        }
        *host = rest.substr(1, close - 1);
        colon = rest.size() > close + 1 && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    } else {
        colon = rest.rfind(':');
        *host = rest.substr(0, colon);
        if (host->find(':') != std::string::npos) {
            *error = "an IPv6 address goes in brackets: tcp://[" + *host + "]:PORT";
            return false;
        }
    }
    if (host->empty() || colon == std::string::npos) {
        *error = line + " needs a host and a port" + example;
        return false;
    }
    *port = rest.substr(colon + 1);
    if (!ParsePortNumber(*port)) {
        *error = "the port of " + line + " must be 1 to 65535, not '" + *port + "'";
        return false;
    }
    return true;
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
    const std::string name = LineName(host, service);
    if (!StartSockets()) {
        *error = "cannot connect to " + name + ": Windows sockets do not start";
        return false;
    }
    Socket s = kNoSocket;
    std::string address;
    std::string why;
    if (!Connect(host, service, config.ConnectTimeoutMs, &s, &address, &why)) {
        *error = "cannot connect to " + name + ": " + why;
        return false;
    }
    port->Shape = LineShape{LineKind::Tcp, 0, ""};
    InstallOperations(port, static_cast<intptr_t>(s), config, &kTcpTransport);
    SetSocket(port, s);
    port->OwnsFd = true;
    port->Name = name;
    port->RemoteHost = host;
    port->RemoteService = service;
    port->ConnectTimeoutMs = config.ConnectTimeoutMs;
    port->FarBaudRate = config.BaudRate;
    port->Connected = true;
    port->Reconnects = 0;
    SerialTraceNote(port, name + (address.empty() || address == host ? "" : " (" + address + ")") +
                              ", the far line at " + std::to_string(config.BaudRate) + " bit/s" +
                              (config.Echo ? ", echo removed" : "") + ", gap allowance " +
                              std::to_string(port->CharTimeoutMs) + " ms" +
                              (config.CharTimeoutMs > 0 ? " (--char-timeout)" : ""));
    return true;
}

void TcpClose(SerialPort *port) {
    if (port->Connected) {
        SerialKeepSilence(port); // a broadcast's turnaround outlasts the connection
    }
    SerialFlushTrace(port);
    if (port->Connected) {
        CloseSocket(SocketOf(port));
    }
    port->Connected = false;
    SetSocket(port, kNoSocket);
}

bool LineOpen(SerialPort *port, const std::string &line, const SerialConfig &config, std::string *error) {
    return IsTcpLine(line) ? TcpOpen(port, line, config, error) : SerialOpen(port, line, config, error);
}

void LineClose(SerialPort *port) {
    if (port->Transport != nullptr && port->Transport->Close != nullptr) {
        port->Transport->Close(port);
    }
}

} // namespace host
