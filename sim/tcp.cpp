/*
 * Opens a listening TCP socket and hands out its connections one at a time as plain descriptors.
 * ListenTcp resolves the address, keeps the first candidate that BindOne can bind, and fills the
 * TcpListener that AcceptMaster then waits on and CloseListener ends. Failures to listen come back
 * as text, whereas AcceptMaster gives -1 both for a stop and for an error.
 */
#include "tcp.h"
#include "line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mbsim {
namespace {

// "127.0.0.1:5020", "[::1]:5020".
std::string Describe(const sockaddr *addr, socklen_t size) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(addr, size, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // Only a numeric IPv6 host contains a colon; the brackets keep its colons apart from the one
    // before the port.
    const bool v6 = std::strchr(host, ':') != nullptr;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + service;
}

int BindOne(const addrinfo *ai, std::string &why) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 1) != 0) {
        // Taken before close, which may overwrite errno.
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool ListenTcp(const std::string &address, int port, TcpListener &listener, std::string &error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot listen on " + address + ": " + gai_strerror(rc);
        return false;
    }
    std::string why = "no address";
    int fd = -1;
    // Ends at the first candidate that binds; if none does, `why` keeps the reason of the last one
    // tried.
    for (const addrinfo *ai = list; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = BindOne(ai, why);
    freeaddrinfo(list);
    if (fd < 0) {
        error = "cannot listen on " + address + " port " + service + ": " + why;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // With port 0 the system picks the port, so the URL is built from the bound address, not from
    // the arguments.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    listener.fd = fd;
    listener.url = "tcp://" + Describe(reinterpret_cast<sockaddr *>(&bound), size);
    return true;
}

int AcceptMaster(const TcpListener &listener, volatile std::sig_atomic_t &stop, std::string &peer) {
    const sigset_t waiting = BlockStopSignals();
    while (!stop) {
        pollfd pfd{listener.fd, POLLIN, 0};
        // ppoll swaps in the `waiting` mask only while it sleeps. A stop signal landing between
        // the test of `stop` and this call stays pending and ends the wait with EINTR, so the loop
        // tests `stop` again.
        const int ready = ppoll(&pfd, 1, nullptr, &waiting);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd = accept4(listener.fd, reinterpret_cast<sockaddr *>(&from), &size, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN))
            continue;
        if (fd < 0)
            return -1;
        // An answer goes out at once, not when the request's segment is acknowledged.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        peer = Describe(reinterpret_cast<sockaddr *>(&from), size);
        return fd;
    }
    return -1;
}

void CloseListener(TcpListener &listener) {
    if (listener.fd >= 0)
        close(listener.fd);
    // Makes a second call do nothing, rather than close a descriptor number since reused.
    listener.fd = -1;
}

} // namespace mbsim
