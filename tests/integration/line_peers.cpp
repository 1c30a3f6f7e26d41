/*
 * Sets up and tears down the two ends of a Modbus RTU line. ModbusServer and SimProcess are the
 * answering end: Start brings one up and sets its path, a master opens that path, and Stop ends
 * it, also after a failed Start or a second time. OpenModbusMaster and RawRequest are the asking
 * end. The server thread and its owner share the mapping under a mutex, and the stop flag and
 * request count as atomics. Where a function takes `error`, it writes there on failure, so the
 * pointer must not be null.
 */
#include "line_peers.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace peers {
namespace {

// One cell for each 16-bit Modbus address, 0 to 65535.
constexpr int kTableCells = 65536;
constexpr int kServerPollMs = 50;  // how soon the server thread sees a stop
constexpr int kSimStartMs = 10000; // mbsim prints its path well within this
constexpr int kSimStopMs = 5000;

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Without raw mode the terminal layer would echo bytes, translate line ends and act on control
// characters, and so alter binary frames.
void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// Reads one line from `fd` within `ms`.
bool ReadLine(int fd, int ms, std::string &line) {
    // The limit is for the whole line: each turn polls only for the time left, so slow single
    // bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    line.clear();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // The check for zero or less comes first because poll takes a negative time-out as no
        // time-out at all.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char c = 0;
        // Reading single bytes leaves whatever follows the newline in the pipe. End of file
        // returns 0 here and counts as failure.
        if (read(fd, &c, 1) != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

} // namespace

std::string MakeTempDir() {
    char pattern[] = "/tmp/mbrtu-line.XXXXXX";
    return mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
}

void RemoveTree(const std::string &dir) {
    if (!dir.empty()) {
        // FTW_DEPTH visits a directory after its contents, when remove can delete it; FTW_PHYS has
        // a symbolic link removed itself instead of followed.
        nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
}

bool OpenPtyPair(PtyPair &pty, std::string *error) {
    int server = -1;
    int hold = -1;
    char name[128];
    if (openpty(&server, &hold, name, nullptr, nullptr) != 0) {
        *error = Errno("openpty");
        return false;
    }
    MakeRaw(hold);
    MakeRaw(server);
    pty.serverFd = server;
    // Linux fails reads on the server end with EIO once the last slave descriptor closes; this one
    // keeps the line alive between masters.
    pty.holdFd = hold;
    pty.path = name;
    return true;
}

void ClosePtyPair(PtyPair &pty) {
    if (pty.serverFd >= 0)
        close(pty.serverFd);
    if (pty.holdFd >= 0)
        close(pty.holdFd);
    // Resetting both descriptors to -1 lets a second call do nothing, so a reused number is not
    // closed by mistake.
    pty = PtyPair{};
}

ModbusServer::ModbusServer(int station) : station_(station) {}

ModbusServer::~ModbusServer() { Stop(); }

bool ModbusServer::Start(std::string *error) {
    if (!OpenPtyPair(pty_, error)) {
        return false;
    }
    // The path is not opened: the server works on the descriptor it is given.
    ctx_ = modbus_new_rtu(pty_.path.c_str(), 9600, 'N', 8, 1);
    mapping_ = modbus_mapping_new(kTableCells, kTableCells, kTableCells, kTableCells);
    if (ctx_ == nullptr || mapping_ == nullptr) {
        *error = "libmodbus: cannot create the server";
        Stop();
        return false;
    }
    modbus_set_slave(ctx_, station_);
    modbus_set_socket(ctx_, pty_.serverFd);
    // The second figure is in microseconds and libmodbus accepts at most 999999: 50 * 1000 =
    // 50000. Without this time-out modbus_receive could block for good and Stop would hang in
    // join.
    modbus_set_indication_timeout(ctx_, 0, kServerPollMs * 1000);
    // Before an exception for a bad quantity libmodbus sleeps its response
    // time-out and flushes the line; a microsecond keeps the answer prompt.
    modbus_set_response_timeout(ctx_, 0, 1);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ModbusServer::Run() {
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int rc = modbus_receive(ctx_, request);
        // A time-out or bad frame gives -1 and a request for another station gives 0; neither is
        // counted or answered.
        if (rc > 0) {
            // Held over the reply too, so WithMapping sees no half-done write. Counting before
            // replying means that a master holding its answer finds it counted.
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_;
            modbus_reply(ctx_, request, rc, mapping_);
        }
    }
}

void ModbusServer::Stop() {
    stop_ = true;
    // The join comes first, since Run uses the context, the mapping and the descriptor that are
    // released below.
    if (thread_.joinable())
        thread_.join();
    if (ctx_ != nullptr)
        modbus_free(ctx_);
    if (mapping_ != nullptr)
        modbus_mapping_free(mapping_);
    ctx_ = nullptr;
    mapping_ = nullptr;
    ClosePtyPair(pty_);
}

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::string &binary, const std::vector<std::string> &args, std::string *error) {
    dir_ = MakeTempDir();
    logPath_ = dir_ + "/mbsim.log";
    std::vector<std::string> argv{binary, "--log", logPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (dir_.empty() || pipe(out) != 0) {
        *error = Errno("mbsim: no temporary directory or pipe");
        return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // mbsim must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // prctl, the parent id has changed and the child leaves here.
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(binary.c_str(), cargv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies or cannot exec gives end of file at
    // once, and ReadLine need not wait out its 10 seconds.
    close(out[1]);
    const bool started = pid_ > 0 && ReadLine(out[0], kSimStartMs, path_);
    close(out[0]);
    if (!started || path_.empty()) {
        *error = "mbsim did not print its line (" + binary + ")";
        Stop();
        return false;
    }
    return true;
}

int SimProcess::Stop() {
    int result = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSimStopMs);
        pid_t done = 0;
        // WNOHANG returns 0 while the child runs, so this checks about once a millisecond for up
        // to 5 seconds before SIGKILL.
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            usleep(1000);
        }
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    // The log lies in this directory, so Log and Requests have to be called before Stop.
    RemoveTree(dir_);
    dir_.clear();
    return result;
}

std::string SimProcess::Log() const {
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int SimProcess::Requests() const {
    std::istringstream in(Log());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" rx ") != std::string::npos)
            ++count;
    }
    return count;
}

// The caller owns the returned context and has to close and free it. On failure the message is
// built before modbus_free, which could change errno.
modbus_t *OpenModbusMaster(const std::string &path, int baud, int station, std::string *error) {
    modbus_t *ctx = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr) {
        *error = "libmodbus: cannot create the master";
        return nullptr;
    }
    modbus_set_slave(ctx, station);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        *error = std::string("libmodbus: cannot open ") + path + ": " + modbus_strerror(errno);
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

std::string RawRequest(modbus_t *ctx, const std::vector<uint8_t> &request) {
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH + 8];
    if (modbus_send_raw_request(ctx, const_cast<uint8_t *>(request.data()), static_cast<int>(request.size())) < 0) {
        return "send failed";
    }
    // This call does not match the answer to the request, so an exception comes back as bytes and
    // not as an error.
    const int n = modbus_receive_confirmation(ctx, rsp);
    if (n < 0) {
        return std::string("no response: ") + modbus_strerror(errno);
    }
    std::string hex;
    // Room for a space, two digits and the terminating zero: 01 83 03 becomes "01", " 83", " 03".
    char byte[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i != 0 ? " %02X" : "%02X", rsp[i]);
        hex += byte;
    }
    return hex;
}

} // namespace peers
