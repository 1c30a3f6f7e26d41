// mbhost check: the checker's report of a map file on stdout.
#include <cstdio>
#include <string>

#include "check/check.h"
#include "cli/session.h"

namespace host {

int RunCheck(const Options &opts) {
    const std::string path = !opts.Args.empty() ? opts.Args[0] : opts.Map;
    if (path.empty()) {
        std::fputs("mbhost: usage: mbhost check [--plc TYPE] [--json] MAPFILE\n", stderr);
        return kCheckErrors;
    }
    const CheckReport report = CheckMapFile(path, opts.Plc, opts.Module);
    const std::string out = opts.Json ? FormatCheckJson(report) : FormatCheckText(report);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return CheckExitStatus(report);
}

} // namespace host
