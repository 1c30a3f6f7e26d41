// mbhost: loads the driver module as an HMI runtime does and reads, writes
// and converts tags through it on a serial line.
#include <cstdio>

#include <mbrtu/version.h>

#include "check/check.h"
#include "cli/session.h"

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
    return host::RunPoll(s);
}

} // namespace

int main(int argc, char **argv) {
    host::Options opts;
    std::string error;
    if (!host::ParseOptions(argc, argv, &opts, &error)) {
        return host::Complain(error, host::kExitUsage);
    }
    if (opts.Help) {
        std::fputs(host::UsageText().c_str(), stdout);
        return host::kExitOk;
    }
    if (opts.Version) { // --version, -V
        std::printf("mbhost %s (module %s)\n", MBRTU_VERSION_STRING, host::DefaultModulePath().c_str());
        return host::kExitOk;
    }
    if (!host::CheckCommand(opts, &error)) {
        return host::Complain(error, host::kExitUsage);
    }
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
    int code = host::kExitUsage;
    if (host::SessionOpen(&session, opts, needPort, &error)) {
        code = Dispatch(&session);
    } else {
        host::Complain(error, host::kExitUsage);
    }
    host::SessionClose(&session);
    return code;
}
