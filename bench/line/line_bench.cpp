// The line benchmark: the driver module behind the host's serial port layer
// beside libmodbus's own RTU master, on pseudo-terminals.
//
//   compare  both masters against the same libmodbus RTU server: transactions
//            per second and the master thread's CPU time per transaction
//   paced    both masters against mbsim --pace at 9600, 115200 and 921600
//            bit/s:
//            time per poll against the line's own limit (request, answer and
//            the silent interval after each), as an efficiency: limit / time.
//            A master that keeps the silent interval stays at or below 1.0;
//            one above 1.0 sends its requests too close to the answers, which
//            a strict bus (mbsim --pace --strict) drops. Our master is then
//            run on the strict bus too, and its lost polls counted.
//   tcp      our master on mbsim --pace over its pseudo-terminal, over TCP
//            (mbsim --tcp, as a serial device server), and over TCP with an
//            echoing adapter (mbsim --echo, mbhost's --echo): the same
//            efficiency, side by side, so what the TCP line costs shows.
//   wait     the silent interval's wait alone (the host's port on a
//            pseudo-terminal at 921600 bit/s): how late the request leaves
//            after the interval's end (median, p99) and the CPU time a wait
//            costs, beside the same write on a free line.
//   wakeups  both masters against mbsim --pace at 9600 bit/s, ours with the
//            port's own defaults: the thread's wake-ups (voluntary context
//            switches) per 20-register answer, and the CPU time of a round of
//            20 one-register reads (at 9600 and 115200 bit/s); for ours also
//            the port's waits (PollCalls + SleepCalls) and read() calls.
//
// usage: line_bench [compare|paced|tcp|wait|wakeups|all] [--count N] [--baud 9600|115200|921600]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "driver_line.h"
#include "mbrtu/line_timing.h"
#include "line_peers.h"
#include "port/serial_port.h"

namespace {

constexpr int kDefaultCount = 2000;
constexpr int kWarmup = 20;
constexpr int kRounds = 10;
constexpr int kBitsPerChar = MBRTU_CHAR_BITS; // what mbsim --pace puts on the line per byte
constexpr double kFastLineGapUs = MBRTU_FIXED_SILENT_US;
constexpr int kRequestBytes = 8; // every read request, CRC included

struct Workload {
    const char *name;
    uint8_t kind;
    char table;
    int count;
};

const Workload kWorkloads[] = {
    {"10 registers", 'W', '4', 10},
    {"125 registers", 'W', '4', 125},
    {"2000 coils", 'X', '0', 2000},
};

int ResponseBytes(const Workload &w) {
    const int data = w.kind == 'X' ? (w.count + 7) / 8 : 2 * w.count;
    return 3 + data + 2;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    long switches = 0; // voluntary context switches: the thread's wake-ups
    int done = 0;
    int failed = 0;
    double PerSecond() const { return done / seconds; }
    double CpuUsPerTx() const { return cpuSeconds * 1e6 / done; }
    double MsPerTx() const { return seconds * 1e3 / done; }
};

double ThreadCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long ThreadSwitches() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

Measure Run(int count, int warmup, const std::function<bool()> &transact) {
    for (int i = 0; i < warmup; ++i)
        transact();
    Measure m;
    const long switches0 = ThreadSwitches();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (transact())
            ++m.done;
        else
            ++m.failed;
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpuSeconds = ThreadCpuSeconds() - cpu0;
    m.switches = ThreadSwitches() - switches0;
    if (m.done == 0)
        m.done = 1; // keep the ratios finite; failures are printed
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both masters in alternating rounds, so that drift in the machine's load
// falls on both alike; each figure is the median over the rounds.
struct Paired {
    double oursPerSecond, theirsPerSecond, oursCpuUs, theirsCpuUs;
    int oursFailed = 0, theirsFailed = 0;
};

Paired RunPaired(int count, const std::function<bool()> &ours, const std::function<bool()> &theirs) {
    std::vector<double> ops, tps, ocpu, tcpu;
    Paired p{};
    const int perRound = count / kRounds > 0 ? count / kRounds : 1;
    for (int r = 0; r < kRounds; ++r) {
        const Measure o = Run(perRound, kWarmup, ours);
        const Measure t = Run(perRound, kWarmup, theirs);
        ops.push_back(o.PerSecond());
        tps.push_back(t.PerSecond());
        ocpu.push_back(o.CpuUsPerTx());
        tcpu.push_back(t.CpuUsPerTx());
        p.oursFailed += o.failed;
        p.theirsFailed += t.failed;
    }
    p.oursPerSecond = Median(ops);
    p.theirsPerSecond = Median(tps);
    p.oursCpuUs = Median(ocpu);
    p.theirsCpuUs = Median(tcpu);
    return p;
}

std::function<bool()> OurRead(peers::DriverLine &driver, const Workload &w, std::vector<uint16_t> &buf) {
    const MbAddr addr = peers::MakeAddr(1, w.kind, w.table, 0);
    return [&driver, &buf, addr, w] { return driver.Read(addr, buf.data(), w.count) == 1; };
}

std::function<bool()> TheirRead(modbus_t *ctx, const Workload &w, std::vector<uint16_t> &regs,
                                std::vector<uint8_t> &bits) {
    if (w.kind == 'X') {
        return [ctx, &bits, w] { return modbus_read_bits(ctx, 0, w.count, bits.data()) == w.count; };
    }
    return [ctx, &regs, w] { return modbus_read_registers(ctx, 0, w.count, regs.data()) == w.count; };
}

struct Peers {
    peers::DriverLine driver;
    modbus_t *master = nullptr;
    ~Peers() {
        if (master != nullptr) {
            modbus_close(master);
            modbus_free(master);
        }
    }
};

// `timed`: the line keeps time (mbsim --pace), so our port keeps the silent
// interval; libmodbus's server on a bare pseudo-terminal has no line to
// keep it for, and the compare mode measures the masters' own cost.
bool OpenPeers(Peers &p, const std::string &path, const std::string &mapFile, int baud, bool timed,
               std::string *error) {
    peers::DriverParams params = peers::BenchParams(MBRTU_MODULE_PATH, mapFile, baud);
    params.silentInterval = timed;
    if (!p.driver.Open(path, params, error))
        return false;
    p.master = peers::OpenModbusMaster(path, baud, 1, error);
    return p.master != nullptr;
}

void PrintFailures(const char *who, const Measure &m) {
    if (m.failed > 0)
        std::printf("   (%s: %d transactions failed)\n", who, m.failed);
}

int Compare(const std::string &mapFile, int count) {
    peers::ModbusServer server;
    std::string error;
    Peers p;
    if (!server.Start(&error) || !OpenPeers(p, server.Path(), mapFile, 115200, false, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "compare: libmodbus RTU server on a pseudo-terminal, %d transactions each in %d alternating rounds"
        " (medians)\n",
        count, kRounds);
    std::printf("%-14s %12s %12s %7s %14s %14s %7s\n", "workload", "ours tx/s", "libmodbus", "ratio", "ours CPU us/tx",
                "libmodbus", "ratio");
    std::vector<uint16_t> buf(2048);
    std::vector<uint16_t> regs(2048);
    std::vector<uint8_t> bits(2048);
    for (const Workload &w : kWorkloads) {
        const Paired r = RunPaired(count, OurRead(p.driver, w, buf), TheirRead(p.master, w, regs, bits));
        std::printf("%-14s %12.0f %12.0f %7.2f %14.1f %14.1f %7.2f\n", w.name, r.oursPerSecond, r.theirsPerSecond,
                    r.oursPerSecond / r.theirsPerSecond, r.oursCpuUs, r.theirsCpuUs, r.oursCpuUs / r.theirsCpuUs);
        if (r.oursFailed + r.theirsFailed > 0) {
            std::printf("   (failed transactions: ours %d, libmodbus %d)\n", r.oursFailed, r.theirsFailed);
        }
    }
    return 0;
}

double CharUs(int baud) { return kBitsPerChar * 1e6 / baud; }

double SilentIntervalUs(int baud) { return baud > 19200 ? kFastLineGapUs : 3.5 * CharUs(baud); }

// Request and response at 11 bits a byte, plus the silent interval after each.
double LineLimitMs(const Workload &w, int baud) {
    return ((kRequestBytes + ResponseBytes(w)) * CharUs(baud) + 2 * SilentIntervalUs(baud)) / 1e3;
}

// What mbsim --pace allows a master that sends its next request as soon as
// the response is in: the request, the slave's silent interval before it
// answers, the response; the second interval of the limit is skipped, which
// a strict bus does not allow.
double PacedMinimumMs(const Workload &w, int baud) {
    return ((kRequestBytes + ResponseBytes(w)) * CharUs(baud) + SilentIntervalUs(baud)) / 1e3;
}

void PrintPacedRow(const Workload &w, int baud, const Measure &ours, const Measure &theirs) {
    const double limit = LineLimitMs(w, baud);
    const double minimum = PacedMinimumMs(w, baud);
    std::printf("%-14s %6d %9.2f %9.2f %12.2f %6.3f %8.1f %12.2f %6.3f\n", w.name, kRequestBytes + ResponseBytes(w),
                limit, minimum, ours.MsPerTx(), limit / ours.MsPerTx(), ours.CpuUsPerTx(), theirs.MsPerTx(),
                limit / theirs.MsPerTx());
    PrintFailures("ours", ours);
    PrintFailures("libmodbus", theirs);
}

// Our master alone on the strict bus: the same polls must all succeed.
int StrictAt(const std::string &mapFile, int baud, int polls) {
    peers::SimProcess sim;
    std::string error;
    peers::DriverLine driver;
    const peers::DriverParams params = peers::BenchParams(MBRTU_MODULE_PATH, mapFile, baud);
    if (!sim.Start(MBSIM_PATH, {"--pace", "--strict", "--baud", std::to_string(baud)}, &error) ||
        !driver.Open(sim.Path(), params, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint16_t> buf(2048);
    std::printf("  ours on mbsim --pace --strict:");
    for (const Workload &w : kWorkloads) {
        const Measure m = Run(polls, 2, OurRead(driver, w, buf));
        std::printf("  %s %.3f (%d lost, CPU %.1f us)", w.name, LineLimitMs(w, baud) / m.MsPerTx(), m.failed,
                    m.CpuUsPerTx());
    }
    std::printf("\n");
    return 0;
}

// Where a poll of our master's time goes, from the port's own clock
// readings: from the write that handed the request to the line to the last
// byte of the answer heard, and from that byte to the next request's end of
// the silent interval (the wait's overshoot is `wait`'s to measure).
// Medians over `polls` polls of `w`; the line's own share is printed beside.
void PrintPollSplit(peers::DriverLine &driver, const Workload &w, int baud, int polls) {
    std::vector<uint16_t> buf(2048);
    const std::function<bool()> read = OurRead(driver, w, buf);
    host::SerialPort &port = driver.Port();
    const int64_t silentUs = host::SilentIntervalUs(baud);
    std::vector<double> answer, turnaround;
    read();
    int64_t heardAt = port.Quiet.SilentUntilUs - silentUs;
    for (int i = 0; i < polls; ++i) {
        if (!read())
            continue;
        // The write returned WriteWireUs (the request's wire time, rounded
        // up) before the moment the port counts as the request's end.
        const int64_t handedAt = port.WrittenAtUs - port.WriteWireUs;
        turnaround.push_back(static_cast<double>(handedAt - heardAt));
        heardAt = port.Quiet.SilentUntilUs - silentUs;
        answer.push_back(static_cast<double>(heardAt - handedAt));
    }
    if (answer.empty())
        return;
    // The request's own time on the line falls in the first part.
    const double answerLine = (kRequestBytes + ResponseBytes(w)) * CharUs(baud) + SilentIntervalUs(baud);
    std::printf(
        "  ours, %s: request left -> answer's last byte heard %.0f us (the line's %.0f), -> next request "
        "left %.0f us (the interval's %.0f); medians\n",
        w.name, Median(answer), answerLine, Median(turnaround), SilentIntervalUs(baud));
}

int PacedAt(const std::string &mapFile, int baud, int polls) {
    peers::SimProcess sim;
    std::string error;
    Peers p;
    if (!sim.Start(MBSIM_PATH, {"--pace", "--baud", std::to_string(baud)}, &error) ||
        !OpenPeers(p, sim.Path(), mapFile, baud, true, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("paced: mbsim --pace --baud %d, %d polls each; efficiency = limit / ms per poll\n", baud, polls);
    std::printf("%-14s %6s %9s %9s %12s %6s %8s %12s %6s\n", "workload", "bytes", "limit ms", "min ms", "ours ms/poll",
                "eff", "CPU us", "libmodbus", "eff");
    std::vector<uint16_t> buf(2048);
    std::vector<uint16_t> regs(2048);
    std::vector<uint8_t> bits(2048);
    for (const Workload &w : kWorkloads) {
        const Measure ours = Run(polls, 2, OurRead(p.driver, w, buf));
        const Measure theirs = Run(polls, 2, TheirRead(p.master, w, regs, bits));
        PrintPacedRow(w, baud, ours, theirs);
    }
    PrintPollSplit(p.driver, kWorkloads[0], baud, polls);
    return StrictAt(mapFile, baud, polls);
}

// One line of the tcp mode: mbsim --pace with `extra` options, our master
// on the line it prints; ms per poll of each workload, 0 when it cannot start.
std::vector<Measure> PollOver(const std::string &mapFile, int baud, int polls, const std::vector<std::string> &extra,
                              bool echo) {
    std::vector<std::string> args{"--pace", "--baud", std::to_string(baud)};
    args.insert(args.end(), extra.begin(), extra.end());
    peers::SimProcess sim;
    peers::DriverLine driver;
    peers::DriverParams params = peers::BenchParams(MBRTU_MODULE_PATH, mapFile, baud);
    params.echo = echo;
    std::string error;
    std::vector<Measure> out;
    if (!sim.Start(MBSIM_PATH, args, &error) || !driver.Open(sim.Path(), params, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return out;
    }
    std::vector<uint16_t> buf(2048);
    for (const Workload &w : kWorkloads) {
        out.push_back(Run(polls, 2, OurRead(driver, w, buf)));
    }
    return out;
}

int TcpAt(const std::string &mapFile, int baud, int polls) {
    const std::vector<Measure> pty = PollOver(mapFile, baud, polls, {}, false);
    const std::vector<Measure> tcp = PollOver(mapFile, baud, polls, {"--tcp", "0"}, false);
    const std::vector<Measure> echo = PollOver(mapFile, baud, polls, {"--tcp", "0", "--echo"}, true);
    if (pty.empty() || tcp.empty() || echo.empty())
        return 1;
    std::printf("tcp: ours on mbsim --pace --baud %d, %d polls each; efficiency = limit / ms per poll\n", baud, polls);
    std::printf("%-14s %9s %10s %6s %10s %6s %8s %10s %6s %8s\n", "workload", "limit ms", "pty ms", "eff", "tcp ms",
                "eff", "tcp/pty", "echo ms", "eff", "echo/pty");
    for (size_t i = 0; i < pty.size(); ++i) {
        const double limit = LineLimitMs(kWorkloads[i], baud);
        std::printf("%-14s %9.2f %10.2f %6.3f %10.2f %6.3f %8.3f %10.2f %6.3f %8.3f\n", kWorkloads[i].name, limit,
                    pty[i].MsPerTx(), limit / pty[i].MsPerTx(), tcp[i].MsPerTx(), limit / tcp[i].MsPerTx(),
                    tcp[i].MsPerTx() / pty[i].MsPerTx(), echo[i].MsPerTx(), limit / echo[i].MsPerTx(),
                    echo[i].MsPerTx() / pty[i].MsPerTx());
        PrintFailures("pty", pty[i]);
        PrintFailures("tcp", tcp[i]);
        PrintFailures("tcp with echo", echo[i]);
    }
    return 0;
}

// Polls per workload at `baud`: a slow line takes a third of a second per
// large poll; the fastest line's short polls are where the silent interval's
// wait weighs most, and take many polls to measure.
int PollsAt(int baud, int count) {
    const int most = baud < 115200 ? 10 : baud < 921600 ? 100 : 1000;
    return count < most ? count : most;
}

constexpr int kWakeupRegisters = 20;
constexpr int kRoundReads = 20;

// A round of kRoundReads one-register reads, registers 0 to 19, as a poll
// of 20 tags on one station makes it.
std::function<bool()> OurRound(peers::DriverLine &driver) {
    return [&driver] {
        uint16_t value = 0;
        bool ok = true;
        for (int i = 0; i < kRoundReads; ++i) {
            ok = driver.Read(peers::MakeAddr(1, 'W', '4', static_cast<uint32_t>(i)), &value, 1) == 1 && ok;
        }
        return ok;
    };
}

std::function<bool()> TheirRound(modbus_t *ctx) {
    return [ctx] {
        uint16_t value = 0;
        bool ok = true;
        for (int i = 0; i < kRoundReads; ++i) {
            ok = modbus_read_registers(ctx, i, 1, &value) == 1 && ok;
        }
        return ok;
    };
}

int WakeupsAt(const std::string &mapFile, int baud, int polls, int rounds) {
    peers::SimProcess sim;
    std::string error;
    Peers p;
    peers::DriverParams params = peers::BenchParams(MBRTU_MODULE_PATH, mapFile, baud);
    params.charTimeoutMs = 0; // the port's own gap allowance, as mbhost has it
    if (!sim.Start(MBSIM_PATH, {"--pace", "--baud", std::to_string(baud)}, &error) ||
        !p.driver.Open(sim.Path(), params, &error) ||
        (p.master = peers::OpenModbusMaster(sim.Path(), baud, 1, &error)) == nullptr) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint16_t> buf(2048);
    std::vector<uint16_t> regs(2048);
    std::vector<uint8_t> bits(2048);
    const Workload w{"20 registers", 'W', '4', kWakeupRegisters};
    const host::SerialPort &port = p.driver.Port();
    const std::function<bool()> ours = OurRead(p.driver, w, buf);
    ours(); // the first call's look and open stay out of the counts
    const uint64_t polls0 = port.PollCalls + port.SleepCalls;
    const uint64_t reads0 = port.ReadCalls;
    const Measure o = Run(polls, 0, ours);
    const double waits = static_cast<double>(port.PollCalls + port.SleepCalls - polls0) / polls;
    const double reads = static_cast<double>(port.ReadCalls - reads0) / polls;
    const Measure t = Run(polls, 2, TheirRead(p.master, w, regs, bits));
    std::printf("wakeups: mbsim --pace --baud %d, %d reads of %d registers each\n", baud, polls, kWakeupRegisters);
    std::printf("  wake-ups per read: ours %.2f (port waits %.2f, read calls %.2f), libmodbus %.2f\n",
                static_cast<double>(o.switches) / polls, waits, reads, static_cast<double>(t.switches) / polls);
    PrintFailures("ours", o);
    PrintFailures("libmodbus", t);
    std::vector<double> ocpu, tcpu;
    const uint64_t roundWaits0 = port.PollCalls + port.SleepCalls;
    const uint64_t roundReads0 = port.ReadCalls;
    const uint64_t roundDrains0 = port.Drains;
    for (int r = 0; r < rounds; ++r) {
        const Measure ro = Run(1, r == 0 ? 1 : 0, OurRound(p.driver));
        const Measure rt = Run(1, r == 0 ? 1 : 0, TheirRound(p.master));
        ocpu.push_back(ro.cpuSeconds * 1e6);
        tcpu.push_back(rt.cpuSeconds * 1e6);
        PrintFailures("ours, round", ro);
        PrintFailures("libmodbus, round", rt);
    }
    const double requests = static_cast<double>((rounds + 1) * kRoundReads);
    std::printf("  ours per one-register read: %.2f waits (poll, ppoll, sleep), %.2f reads, 1 write, %.2f tcdrain\n",
                static_cast<double>(port.PollCalls + port.SleepCalls - roundWaits0) / requests,
                static_cast<double>(port.ReadCalls - roundReads0) / requests,
                static_cast<double>(port.Drains - roundDrains0) / requests);
    const double oc = Median(ocpu);
    const double tc = Median(tcpu);
    std::printf(
        "  CPU per round of %d one-register reads (median of %d): ours %.0f us, libmodbus %.0f us, "
        "ratio %.2f\n",
        kRoundReads, rounds, oc, tc, oc / tc);
    return 0;
}

int Wakeups(const std::string &mapFile, int count) {
    const int polls = count < 20 ? count : 20;
    const int rounds = count < 15 ? count : 15;
    return WakeupsAt(mapFile, 9600, polls, rounds) | WakeupsAt(mapFile, 115200, polls * 5, rounds * 3);
}

const int kPacedBauds[] = {9600, 115200, 921600};

// `only`: one of the rates alone (--baud), 0 for all.
int Tcp(const std::string &mapFile, int count, int only) {
    int status = 0;
    for (int baud : kPacedBauds)
        if (only == 0 || baud == only)
            status |= TcpAt(mapFile, baud, PollsAt(baud, count));
    return status;
}

int Paced(const std::string &mapFile, int count, int only) {
    int status = 0;
    for (int baud : kPacedBauds)
        if (only == 0 || baud == only)
            status |= PacedAt(mapFile, baud, PollsAt(baud, count));
    return status;
}

// --- wait: the silent interval's wait alone ---------------------------------

constexpr int kWaitBaud = 921600;

int64_t ClockUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct WaitFigures {
    std::vector<double> lateUs; // the write's return after the line was free
    double cpuUs = 0;           // per write
};

// `waits` requests through the port, each with the line free `waitUs` from
// now (0: free already); the far end's bytes are taken after each, so the
// terminal never fills.
WaitFigures TimeWrites(host::SerialPort &port, int serverFd, int waits, int64_t waitUs) {
    static const uint8_t kRequest[kRequestBytes] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    WaitFigures f;
    const double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < waits; ++i) {
        const int64_t freeAt = ClockUs() + waitUs;
        port.Quiet.SilentUntilUs = freeAt;
        port.Port.WriteBytes(&port.Port, nullptr, kRequest, kRequestBytes);
        f.lateUs.push_back(static_cast<double>(ClockUs() - std::max(freeAt, int64_t{0})));
        uint8_t sink[64];
        while (read(serverFd, sink, sizeof sink) > 0) {
        }
    }
    f.cpuUs = (ThreadCpuSeconds() - cpu0) * 1e6 / waits;
    return f;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

int Wait(int count) {
    peers::PtyPair pty;
    std::string error;
    if (!peers::OpenPtyPair(pty, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        return 1;
    }
    fcntl(pty.serverFd, F_SETFL, fcntl(pty.serverFd, F_GETFL) | O_NONBLOCK);
    host::SerialConfig config;
    config.BaudRate = kWaitBaud;
    config.Parity = 'N';
    host::SerialPort port;
    if (!host::SerialOpen(&port, pty.path, config, &error)) {
        std::fprintf(stderr, "line_bench: %s\n", error.c_str());
        peers::ClosePtyPair(pty);
        return 1;
    }
    const int64_t silentUs = host::SilentIntervalUs(kWaitBaud);
    TimeWrites(port, pty.serverFd, kWarmup, silentUs);
    const WaitFigures free = TimeWrites(port, pty.serverFd, count, 0);
    const WaitFigures waited = TimeWrites(port, pty.serverFd, count, silentUs);
    std::printf("wait: the port at %d bit/s on a pseudo-terminal, %d requests each; us after the line was free\n",
                kWaitBaud, count);
    std::printf("%-28s %8s %8s %8s %10s\n", "request", "median", "p99", "max", "CPU us");
    const auto row = [](const char *name, const WaitFigures &f) {
        std::printf("%-28s %8.1f %8.1f %8.1f %10.1f\n", name, Percentile(f.lateUs, 0.5), Percentile(f.lateUs, 0.99),
                    Percentile(f.lateUs, 1.0), f.cpuUs);
    };
    row("on a free line", free);
    row("after a 1750 us wait", waited);
    std::printf("the wait's overshoot: median %.1f us, p99 %.1f us (the second row less the first's median)\n",
                Percentile(waited.lateUs, 0.5) - Percentile(free.lateUs, 0.5),
                Percentile(waited.lateUs, 0.99) - Percentile(free.lateUs, 0.5));
    host::SerialClose(&port);
    peers::ClosePtyPair(pty);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    host::SerialTimersOnTime(); // as mbhost does: the thread is the port's alone
    std::string mode = "all";
    int count = kDefaultCount;
    int only = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc) {
            only = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-') {
            mode = argv[i];
        } else {
            std::fprintf(
                stderr,
                "usage: line_bench [compare|paced|tcp|wait|wakeups|all] [--count N] [--baud 9600|115200|921600]\n");
            return 2;
        }
    }
    if (count < 1 || (mode != "compare" && mode != "paced" && mode != "tcp" && mode != "wait" && mode != "wakeups" &&
                      mode != "all")) {
        std::fprintf(
            stderr, "usage: line_bench [compare|paced|tcp|wait|wakeups|all] [--count N] [--baud 9600|115200|921600]\n");
        return 2;
    }
    const std::string dir = peers::MakeTempDir();
    const std::string mapFile = peers::WriteTestMap(dir);
    int status = 0;
    if (mode == "compare" || mode == "all")
        status |= Compare(mapFile, count);
    if (mode == "paced" || mode == "all")
        status |= Paced(mapFile, count, only);
    if (mode == "tcp" || mode == "all")
        status |= Tcp(mapFile, count, only);
    if (mode == "wait" || mode == "all")
        status |= Wait(count);
    if (mode == "wakeups" || mode == "all")
        status |= Wakeups(mapFile, count);
    peers::RemoveTree(dir);
    return status;
}
