// mbhost: loads the driver module as an HMI runtime does and reads, writes
// and converts tags through it on a serial line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <mbrtu/version.h>

#include "check/check.h"
#include "cli/session.h"
#include "port/serial_port.h"

namespace {

int Dispatch(host::Session *s) {
    const std::string &command = s->Opts.Command;
    if (command == "read")
        return host::RunRead(s);
    if (command == "write")
        return host::RunWrite(s);
    if (command == "convert")
        return host::RunConvert(s);
    if (command == "scan")
        return host::RunScan(s);
    if (command == "ident")
        return host::RunIdent(s);
    if (command == "id")
        return host::RunServerId(s);
    if (command == "diag")
        return host::RunDiag(s);
    if (command == "raw")
        return host::RunRaw(s);
    return host::RunPoll(s);
}

int RunCommand(const host::Options &opts) {
    if (opts.Command == "types") {
        return host::RunTypes(opts);
    }
    if (opts.Command == "monitor") {
        return host::RunMonitor(opts);
    }
    if (opts.Command == "check") {
        return host::RunCheck(opts);
    }
    host::Session session;
    const bool needPort = opts.Command != "convert" && !(opts.Command == "poll" && opts.DryRun);
    std::string error;
    int code = host::kExitUsage;
    if (host::SessionOpen(&session, opts, needPort, &error)) {
        code = Dispatch(&session);
    } else {
        host::Complain(error, host::kExitUsage);
    }
    host::SessionClose(&session);
    return code;
}

// A result that never reached the standard output (a full disk, /dev/full)
// is no success.
int CheckStdout(int code) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if ((flushed && std::ferror(stdout) == 0) || code != host::kExitOk) {
        return code;
    }
    return host::Complain(std::string("cannot write the standard output: ") +
                              (errno != 0 ? std::strerror(errno) : "a write failed"),
                          host::kExitFailed);
}

} // namespace

int main(int argc, char **argv) {
#ifdef SIGXFSZ
    // A file past the size limit fails the write, which is reported, instead
    // of ending the process with the rows half written.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    host::SerialTimersOnTime(); // the thread is the port's alone
    host::Options opts;
    std::string error;
    if (!host::ParseOptions(argc, argv, &opts, &error)) {
        return host::Complain(error, host::kExitUsage);
    }
    if (opts.Help) {
        std::fputs(host::UsageText().c_str(), stdout);
        return CheckStdout(host::kExitOk);
    }
    if (opts.Version) { // --version, -V
        std::printf("mbhost %s (module %s)\n", MBRTU_VERSION_STRING, host::DefaultModulePath().c_str());
        return CheckStdout(host::kExitOk);
    }
    if (!host::CheckCommand(opts, &error)) {
        return host::Complain(error, host::kExitUsage);
    }
    return CheckStdout(RunCommand(opts));
}
