// mbsim: a Modbus RTU slave on a pseudo-terminal, a serial device, or TCP
// connections that carry raw RTU frames.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "init.h"
#include "line.h"
#include "options.h"
#include "serve.h"
#include "tcp.h"
#include <mbrtu/version.h>

namespace {

// For bad options and bad initial contents; failures to open the log, the line or the port exit
// with 1.
constexpr int kExitUsage = 2;

// The handler does nothing but set this flag; the serving code gets a reference and polls it.
// volatile sig_atomic_t is the type a handler may write.
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

void InstallHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the wait must return
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a connection that the master has closed would otherwise kill the process; now the
    // write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

// The limits and double-word ranges go in first, since the init specs depend on cell widths. Specs
// apply in the order given and later ones overwrite: "index" followed by a file keeps the pattern
// wherever the file names no cell.
bool BuildSlave(const mbsim::Options &options, mbsim::Slave &slave, std::string &error) {
    slave = mbsim::MakeSlave(options.stations, options.limits, options.dwords);
    slave.identity = options.identity;
    for (const std::string &spec : options.inits) {
        if (!mbsim::ApplyInit(slave, spec, error))
            return false;
    }
    return true;
}

// Returns null both for "no log wanted" and for a failed open; main tells them apart by the empty
// path. "-" hands out stderr, which main must not close.
FILE *OpenLog(const std::string &path) {
    if (path.empty())
        return nullptr;
    if (path == "-")
        return stderr;
    return std::fopen(path.c_str(), "w");
}

void LogNote(FILE *log, const std::string &text) {
    if (log != nullptr) {
        std::fprintf(log, "mbsim: %s\n", text.c_str());
        std::fflush(log);
    }
}

// One master at a time, as a serial device server lets one client have the
// line; a master that goes away makes room for the next.
int ServeConnections(const mbsim::TcpListener &listener, mbsim::Slave &slave, mbsim::FaultPlan &plan,
                     const mbsim::Options &options, FILE *log, mbsim::Counters &counters) {
    // The slave, the fault plan and the counters are not reset here between connections, so
    // response numbers for every= and at= are not restarted for a new master.
    while (!gStop) {
        std::string peer;
        const int fd = mbsim::AcceptMaster(listener, gStop, peer);
        if (fd < 0) {
            // A negative descriptor after a stop is a normal end; without one it is a failure of
            // the listener.
            return gStop ? 0 : 1;
        }
        LogNote(log, "connection from " + peer);
        mbsim::Line line;
        // The Line takes over the descriptor, and CloseLine below closes it whatever the reason
        // Serve returned.
        line.fd = fd;
        line.path = listener.url;
        line.network = true;
        const int end = mbsim::Serve(line, slave, plan, options, log, gStop, counters);
        mbsim::CloseLine(line);
        LogNote(log, "connection from " + peer + " closed");
        // Only a connection that closed leads to the next accept; any other result ends the
        // program and becomes its exit status.
        if (end != mbsim::kServeClosed) {
            return end;
        }
    }
    return 0;
}

int ServeTcp(mbsim::Slave &slave, mbsim::FaultPlan &plan, const mbsim::Options &options, FILE *log,
             mbsim::Counters &counters) {
    mbsim::TcpListener listener;
    std::string error;
    if (!mbsim::ListenTcp(options.bind, options.tcpPort, listener, error)) {
        std::fprintf(stderr, "mbsim: %s\n", error.c_str());
        return 1;
    }
    // Installed before the address is printed, so a script that has read the line can send a stop
    // signal and get an orderly end. The port is listening by then too.
    InstallHandlers();
    // Scripts read the address off the first line: a master's --port as is.
    std::printf("%s\n", listener.url.c_str());
    std::fflush(stdout);
    const int status = ServeConnections(listener, slave, plan, options, log, counters);
    mbsim::CloseListener(listener);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Looked for ahead of ParseOptions, so --version answers even next to options that would be
    // refused.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mbsim %s\n", MBRTU_VERSION_STRING);
            return 0;
        }
    }
    mbsim::Options options;
    std::string error;
    if (!mbsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "mbsim: %s\n%s", error.c_str(), mbsim::kUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(mbsim::kUsage, stdout);
        return 0;
    }
    mbsim::Slave slave;
    if (!BuildSlave(options, slave, error)) {
        std::fprintf(stderr, "mbsim: %s\n", error.c_str());
        return kExitUsage;
    }
    // Opening truncates an existing log, so this waits until the options and the initial contents
    // have proved valid.
    FILE *log = OpenLog(options.logPath);
    if (!options.logPath.empty() && log == nullptr) {
        std::fprintf(stderr, "mbsim: cannot write %s\n", options.logPath.c_str());
        return 1;
    }
    mbsim::FaultPlan plan;
    plan.faults = options.faults;
    plan.rng.state = options.seed;
    mbsim::Counters counters;
    mbsim::Line line;
    int status = 0;
    // A negative port means that TCP was not chosen; then an empty device name selects a
    // pseudo-terminal.
    if (options.tcpPort >= 0) {
        status = ServeTcp(slave, plan, options, log, counters);
    } else {
        const bool opened =
            options.device.empty() ? mbsim::OpenPseudoTerminal(line, error) : mbsim::OpenDevice(line, options, error);
        if (!opened) {
            std::fprintf(stderr, "mbsim: %s\n", error.c_str());
            return 1;
        }
        InstallHandlers();
        // Scripts read the path off the first line, so it goes out at once.
        std::printf("%s\n", line.path.c_str());
        std::fflush(stdout);
        status = mbsim::Serve(line, slave, plan, options, log, gStop, counters);
    }
    // With TCP these are the totals over all connections, as one Counters object serves the whole
    // run.
    if (log != nullptr) {
        std::fprintf(log, "mbsim: %lld requests, %lld responses, %lld ignored\n", counters.requests, counters.responses,
                     counters.ignored);
        if (log != stderr)
            std::fclose(log);
    }
    // In TCP mode this Line was never opened and its descriptors are still -1, so nothing is
    // closed here.
    mbsim::CloseLine(line);
    return status;
}
