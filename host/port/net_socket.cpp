// The socket helpers of the network lines (net_socket.h): the calls that
// differ between BSD sockets and Winsock are wrapped at the top of the file.
#include "port/net_socket.h"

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
#endif

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace host {
namespace net {
namespace {

using namespace serial_detail;

constexpr long kMaxPort = 65535;

#ifdef _WIN32

bool ConnectPending(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }

bool SetNonBlocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

#else

// A connect interrupted by a signal goes on in the background, so EINTR is waited out like
// EINPROGRESS rather than taken as a failure.
bool ConnectPending(int e) { return e == EINPROGRESS || e == EINTR; }

bool SetNonBlocking(Socket s) { return fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }

#endif

// Accepts digits only, so signs and spaces fail. The limit of five characters keeps std::stol from
// overflowing: "99999" still converts and is then refused by the range check, while "00080" passes
// as 80.
bool ParsePortNumber(const std::string &text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        // The cast is needed because isdigit is undefined for a negative char.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const long v = std::stol(text);
    return v >= 1 && v <= kMaxPort;
}

// Returns "" when the address cannot be written out; NetOpenNote then leaves it out of its line.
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
    // On a datagram socket this only fixes the peer and sends nothing, so success does not show
    // that anyone is there.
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
    // Ready means that the connect has ended, not that it succeeded: a refused connection wakes
    // the wait as well, and SO_ERROR holds the outcome.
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
    // On the heap with its own copies of the strings and hints, since the block points into them
    // and may be in use after this call has returned.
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
    // gai_suspend can return early, on a signal for instance, so the state and the time left are
    // read anew each time round.
    for (;;) {
        rc = gai_error(&r->Block);
        const int64_t left = deadlineUs - NowUs();
        if (rc != EAI_INPROGRESS || left <= 0) {
            break;
        }
        // With 2,500,000 us left this is 2 s and 500,000,000 ns; the split keeps tv_nsec below one
        // second.
        const timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        gai_suspend(requests, 1, &wait);
    }
    if (rc == EAI_INPROGRESS) {
        // The lookup may finish between the last look and this call. EAI_ALLDONE says so, and its
        // result is then used although the deadline has passed.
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
    // Frees the record only; on success the address list now belongs to the caller, who releases
    // it with freeaddrinfo.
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
bool Resolve(const std::string &host, const std::string &service, int type, int64_t deadlineUs, int32_t timeoutMs,
             addrinfo **list, std::string *why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    // The first try takes numeric addresses only, so it never asks a name server and cannot use up
    // the deadline.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, list) == 0) {
        return true;
    }
    hints.ai_flags = AI_NUMERICSERV;
    const int rc = LookUpWithin(host, service, hints, deadlineUs, list);
    // EAI_AGAIN stands both for a lookup cut off by LookUpWithin and for a temporary failure of
    // the resolver; the clock tells them apart.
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

} // namespace

bool NetConnect(const std::string &host, const std::string &service, int type, int32_t timeoutMs, Socket *out,
                std::string *address, std::string *why) {
    // Widened before multiplying: 3,000,000 ms are 3,000,000,000 us, more than a signed 32-bit
    // integer holds.
    const int64_t deadline = NowUs() + static_cast<int64_t>(timeoutMs) * kUsPerMs;
    addrinfo *list = nullptr;
    if (!Resolve(host, service, type, deadline, timeoutMs, &list, why)) {
        return false;
    }
    *why = "no address to connect to";
    bool connected = false;
    // The first address that connects ends the loop. Each failure overwrites *why, so the caller
    // sees the last one, and *why holds text even after success. The deadline is shared: an
    // address that does not answer takes its time from those after it.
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
        if (type == SOCK_STREAM) {
            // A request goes out at once, not when an earlier segment is acknowledged.
            const int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        }
        *address = NumericAddress(ai);
        *out = s;
        connected = true;
    }
    freeaddrinfo(list);
    return connected;
}

#ifdef _WIN32

int SendFlags() { return 0; }

void CloseSocket(Socket s) { closesocket(s); }
int LastSocketError() { return WSAGetLastError(); }
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
std::string SocketErrorText(int e) { return ErrorText(static_cast<unsigned long>(e)); }

bool StartSockets() {
    // A static local is initialised once, even with several threads calling, and a failed start is
    // remembered rather than tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Winsock reports a failed connect in the exception set, not the write set; without `failed`, a
// refused connection would look like a time-out. select's first argument is ignored there.
int WaitSocket(Socket s, bool forWrite, int32_t ms) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // 1500 ms become 1 s and 500,000 us.
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int r = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

#else

int SendFlags() { return MSG_NOSIGNAL; }

void CloseSocket(Socket s) { close(s); }
int LastSocketError() { return errno; }
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
std::string SocketErrorText(int e) { return std::strerror(e); }

bool StartSockets() { return true; }

// poll reports errors and hang-ups without being asked for them, so a failed socket counts as
// ready here too.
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

// The comparison is case-sensitive, and a line shorter than the scheme simply does not match.
bool IsLineOf(const std::string &line, const char *scheme) { return line.compare(0, std::strlen(scheme), scheme) == 0; }

bool ParseNetLine(const std::string &line, const char *scheme, const char *kind, std::string *host, std::string *port,
                  std::string *error) {
    const std::string example = std::string(" (e.g. ") + scheme + "192.168.1.50:4001, " + scheme + "[::1]:5020)";
    if (!IsLineOf(line, scheme)) {
        *error = std::string("a ") + kind + " line starts with " + scheme + example;
        return false;
    }
    const std::string rest = line.substr(std::strlen(scheme));
    size_t colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "the IPv6 address of " + line + " has no closing ]" + example;
            return false;
        }
        *host = rest.substr(1, close - 1);
        // The colon must follow the bracket directly; "[::1]" and "[::1]x:5020" both give npos and
        // are refused below.
        colon = rest.size() > close + 1 && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    } else {
        // The last colon splits, so an unbracketed "::1:5020" leaves "::1" as the host, whose own
        // colons give it away. Without a colon the whole rest becomes the host.
        colon = rest.rfind(':');
        *host = rest.substr(0, colon);
        if (host->find(':') != std::string::npos) {
            *error = "an IPv6 address goes in brackets: " + std::string(scheme) + "[" + *host + "]:PORT";
            return false;
        }
    }
    // Has to come before the port is cut out: npos + 1 wraps to 0 and would take the whole rest as
    // the port.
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

// Puts back the brackets that ParseNetLine removed, as only an IPv6 host contains a colon.
std::string NetLineName(const char *word, const std::string &host, const std::string &service) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(word) + " " + (v6 ? "[" + host + "]" : host) + ":" + service;
}

// The address is added only when it differs from the host as given, so a numeric host is not shown
// twice.
std::string NetOpenNote(const SerialPort *port, const std::string &host, const std::string &address,
                        const SerialConfig &config) {
    return port->Name + (address.empty() || address == host ? "" : " (" + address + ")") + ", the far line at " +
           std::to_string(config.BaudRate) + " bit/s" + (config.Echo ? ", echo removed" : "") + ", gap allowance " +
           std::to_string(port->CharTimeoutMs) + " ms" + (config.CharTimeoutMs > 0 ? " (--char-timeout)" : "");
}

bool WaitedForFreeSocket(SerialPort *port, int64_t waitUs) {
#ifdef _WIN32
    (void)port;
    (void)waitUs;
    return false;
#else
    if (!port->Connected) {
        return false;
    }
    // Counted once for the whole wait, although WaitForFreeLine may poll several times near its
    // end.
    ++port->PollCalls;
    return serial_detail::WaitForFreeLine(SocketOf(port), waitUs) == 0;
#endif
}

void WaitForTheFarLine(int32_t farBaudRate, int32_t bytes) {
    // This also keeps the division below from dividing by zero.
    if (farBaudRate <= 0 || bytes <= 0) {
        return;
    }
    constexpr int64_t kUsPerSecond = 1000000;
    // Dividing last rounds down once, for the whole write and not for each byte: 96 bits at 9600
    // bit/s take 10,000 us. The 64-bit cast leaves room for the product.
    const int64_t us = static_cast<int64_t>(bytes) * kBitsPerCharacter * kUsPerSecond / farBaudRate;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

} // namespace net
} // namespace host
