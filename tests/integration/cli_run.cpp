/*
 * Turns an argument list into one quoted shell command, runs it with both output streams sent to
 * files, and reads those files back beside the exit status. A second run in the same directory
 * overwrites the files of the first.
 */
#include "cli_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace clirun {

std::string Quote(const std::string &word) {
    std::string quoted = "'";
    for (char c : word) {
        // A quote inside the word closes the string, adds an escaped quote and opens it again:
        // it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

RunResult Run(const std::string &binary, const std::vector<std::string> &args, const std::string &dir) {
    std::string command = Quote(binary);
    for (const std::string &a : args) {
        command += " " + Quote(a);
    }
    const std::string out = dir + "/out";
    const std::string err = dir + "/err";
    command += " </dev/null >" + Quote(out) + " 2>" + Quote(err);
    RunResult r;
    const int raw = std::system(command.c_str());
    // Anything but a normal exit of the shell gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

} // namespace clirun
