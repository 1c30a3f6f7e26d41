// mbsim as a serial device server: a TCP listener whose connections carry raw
// RTU frames, served one at a time by the same loop as a serial line.
#pragma once

#include <csignal>
#include <string>

namespace mbsim {

struct TcpListener {
    int fd = -1;
    std::string url; // "tcp://127.0.0.1:5020", the port the system chose for 0
};

// Listens on address:port (a numeric IPv4 or IPv6 address, or a name); on
// failure returns false with the system's reason in `error`.
bool ListenTcp(const std::string &address, int port, TcpListener &listener, std::string &error);

// Waits for the next master and returns its connection, with `peer` naming
// it; -1 when `stop` became non-zero (SIGINT, SIGTERM and SIGHUP are blocked
// outside the wait, as in Serve) or the listener failed.
int AcceptMaster(const TcpListener &listener, volatile std::sig_atomic_t &stop, std::string &peer);

void CloseListener(TcpListener &listener);

} // namespace mbsim
