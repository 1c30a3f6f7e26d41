// Running a tool of this build as a user does: the command line through the
// shell, stdin from /dev/null, the exit status and what it printed.
#pragma once

#include <string>
#include <vector>

namespace clirun {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string &word);
std::string ReadFile(const std::string &path);

// Splits "a b c" at blanks; the tests' arguments hold none of their own.
std::vector<std::string> Words(const std::string &line);

// Runs `binary` with `args`; `dir` holds the captured output files.
RunResult Run(const std::string &binary, const std::vector<std::string> &args, const std::string &dir);

} // namespace clirun
