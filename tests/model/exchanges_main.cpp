// model_exchanges: the differential runner of the read/write path. It loads
// one or more builds of the module (dlopen, PLC_Init, the entry table, as a
// runtime does), gives each and the model (model_rw.h) the same generated
// cases on a simulated line (exchange_line.h), and compares every call on
// the port with its arguments, the pauses and purges, the results, the
// host's buffers (values past the count included) and what the slave stored.
// A difference is shrunk to a small case and printed as one line that
// `--case` replays and tests/model/regressions.txt keeps.
//
// The module's pause and purge are the system's nanosleep and tcflush; this
// executable defines both (linked with --export-dynamic), so that they are
// instant, act on the simulated line and are recorded.
//
//   model_exchanges --module PATH [--module PATH2] [--seed S] [--count N]
//                   [--replay FILE] [--case TEXT] [--show K] [--stats] [--trace]
//                   [--expect-only-earlier-rules]
//
// --count counts exchanges (requests written on the line by the model).
// With a second module, --expect-only-earlier-rules lets that one differ
// from the model where an earlier rule explains it (scripts/differential.sh
// --against).
#include <dlfcn.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange_line.h"
#include "model_rw.h"

using xline::Case;
using xline::Line;
using xline::Outcome;

// ---------------------------------------------------------------------------
// The OS calls the module makes for its pause and purge.

extern "C" int nanosleep(const struct timespec *req, struct timespec *rem) {
    // The module passes one record as both: read it before clearing what is left.
    const uint32_t ms = req != nullptr ? static_cast<uint32_t>(req->tv_sec * 1000 + req->tv_nsec / 1000000) : 0;
    // The pause counts as slept in full: nothing is left over and the result is 0, so a caller
    // that loops on the remaining time stops after one round and a single pause is recorded.
    if (rem != nullptr) {
        rem->tv_sec = 0;
        rem->tv_nsec = 0;
    }
    // Without a current line the call still succeeds at once; it just leaves no record.
    if (Line::current != nullptr) {
        Line::current->Pause(ms);
    }
    return 0;
}

// The descriptor is ignored, because the flush acts on the simulated line. The queue is translated
// into the model's purge flags so that both sides record the same numbers; a selector other than
// TCIFLUSH and TCOFLUSH counts as both directions.
extern "C" int tcflush(int, int queue) {
    if (Line::current != nullptr) {
        Line::current->Purge(queue == TCIFLUSH   ? model::kPurgeReceive
                             : queue == TCOFLUSH ? model::kPurgeTransmit
                                                 : model::kPurgeReceive | model::kPurgeTransmit);
    }
    return 0;
}

namespace {

// The model's counterparts of the two OS hooks above. They use the current line without testing
// it, so they may run only while a line is set.
void ModelPause(void *, uint32_t ms) { Line::current->Pause(ms); }
void ModelPurge(void *, intptr_t, uint32_t flags) { Line::current->Purge(flags); }

// Runs the calls of a case through `rw` on `conn`, which already holds the
// line's port.
Outcome RunCalls(Line &line, const Case &c, PlcConn *conn, PlcReadWriteFn rw) {
    Outcome &out = line.Result();
    // The calls share one line, so stored values, simulated time and the position in the fault
    // script carry over from one call to the next. Their order is part of the case.
    for (const xline::Call &call : c.calls) {
        std::vector<uint16_t> values = xline::InitialBuffer(call);
        // The 64-bit address travels as two halves, low one first: 0x500001234 becomes 0x00001234
        // and 5. The count passed leaves out the canaries at the end of the buffer, so a write
        // past the count shows up in the comparison.
        const int32_t r = rw(conn, static_cast<uint32_t>(call.addr), static_cast<uint32_t>(call.addr >> 32),
                             call.direction, values.data(), call.count, 0);
        out.results.push_back(r);
        // The buffer is kept whatever the call returned, so what a failed read left behind is
        // compared too.
        out.buffers.push_back(std::move(values));
    }
    // `out` is a reference into the line, and returning it plainly would copy the whole record.
    // The move leaves the line's own record spent, so a line serves for one run.
    return std::move(out);
}

// One party to a comparison: the model (with a set of rules) or a module.
class Side {
public:
    // The sides are owned through pointers to this base; the virtual destructor is what lets a
    // module's connections be closed.
    virtual ~Side() = default;
    // Classifying, shrinking and reporting run the same side again on the same or a smaller case,
    // so the outcome has to depend on the case alone.
    virtual Outcome Run(const Case &c) = 0;
    std::string name;
};

// The model under one set of rules. Line and connection are both built anew for each run, so
// nothing carries over between cases.
class ModelSide : public Side {
public:
    explicit ModelSide(model::Rules rules, std::string label) : rules_(rules) { name = std::move(label); }
    Outcome Run(const Case &c) override {
        Line line(c);
        model::Conn m;
        model::Init(&m, line.Port(), c.blockLen, model::OsHooks{&ModelPause, &ModelPurge, nullptr}, rules_);
        // Baud rate and retry limit are set after the init, as on the module's side; the block
        // length is the one setting that goes in through the init.
        m.conn.LinkSettings.BaudRate = c.baud;
        m.conn.RetryLimit = c.retry;
        return RunCalls(line, c, &m.conn, reinterpret_cast<PlcReadWriteFn>(m.conn.EntrySlots[PLC_SLOT_READWRITE]));
    }

private:
    model::Rules rules_;
};

// A map file with one PLC type per block length, "B1" to "B255".
std::string WriteBlockLengthMap() {
    // A writable array, because mkdtemp puts the generated name into it in place of the X
    // characters.
    char dir[] = "/tmp/model_exchanges.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    // The trailing slash is needed: the file name is appended directly, and the same string is
    // later handed to PLC_Init as the map directory.
    std::string path = std::string(dir) + "/";
    std::ofstream f(path + MBRTU_MAP_FILE_NAME);
    f << "<ModbusRegMap>\n";
    // The block length reaches a module through the type name alone: a connection of type B127
    // finds the entry whose MaxReadLen is 127. The names must match the ones ConnFor prints.
    for (int n = 1; n <= 255; ++n) {
        f << "<plc plctype=\"B" << n << "\" AddrCalcuMode=\"0\" MaxReadLen=\"" << n
          << "\" MaxSpacing=\"5\"><wordaddr ResCount=\"1\"><res Reg=\"D\" Jinzhi=\"d\"><Area RelReg=\"4\" "
             "BaseAddr=\"0\" Range=\"0 9999\"/></res></wordaddr></plc>\n";
    }
    f << "</ModbusRegMap>\n";
    // The stream is flushed and closed on leaving the function, so the file is complete before a
    // module reads it.
    return path;
}

// A loaded build of the module. Connections are made on first use, one per block length, and kept
// until the side is destroyed, so PLC_Init runs once for each length and not once for each case.
class ModuleSide : public Side {
public:
    ModuleSide(const std::string &path, const std::string &mapDir, std::string label) : mapDir_(mapDir) {
        name = std::move(label);
        // RTLD_LOCAL keeps the exported names of two builds apart, and each PLC_Init is looked up
        // through its own handle. RTLD_NOW makes an unresolved symbol fail here instead of in the
        // middle of a run.
        dl_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl_ == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(2);
        }
        init_ = reinterpret_cast<PlcInitFn>(dlsym(dl_, "PLC_Init"));
        if (init_ == nullptr) {
            std::fprintf(stderr, "%s has no PLC_Init\n", path.c_str());
            std::exit(2);
        }
    }
    ~ModuleSide() override {
        // Each connection in the map has passed PLC_Init, since a failed init ends the process.
        // The exit entry runs before the map frees the records.
        for (auto &entry : conns_) {
            PlcConn *conn = entry.second.get();
            reinterpret_cast<PlcExitFn>(conn->EntrySlots[PLC_SLOT_EXIT])(conn, 0);
        }
    }
    ModuleSide(const ModuleSide &) = delete;
    ModuleSide &operator=(const ModuleSide &) = delete;
    Outcome Run(const Case &c) override {
        Line line(c);
        PlcConn *conn = ConnFor(c.blockLen);
        // The line lives for this run only while the connection is kept, so the port has to be
        // replaced before the calls start.
        conn->Port = line.Port();
        conn->LinkSettings.BaudRate = c.baud;
        conn->RetryLimit = c.retry;
        return RunCalls(line, c, conn, reinterpret_cast<PlcReadWriteFn>(conn->EntrySlots[PLC_SLOT_READWRITE]));
    }

private:
    PlcConn *ConnFor(int32_t blockLen) {
        // operator[] adds an empty slot for a new length, and the reference stays valid because a
        // map does not move its elements. The record itself is on the heap, so its address is
        // stable as well.
        std::unique_ptr<PlcConn> &slot = conns_[blockLen];
        if (!slot) {
            slot.reset(new PlcConn());
            PlcConn &conn = *slot;
            conn.DefaultStation = 1;
            conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
            std::snprintf(conn.PlcType, sizeof conn.PlcType, "B%d", blockLen);
            // This port serves the init only: it has no callbacks and its life ends with this
            // block. Run puts the line's port in its place as soon as ConnFor returns.
            CommPort idle{-1, nullptr, nullptr, nullptr, nullptr};
            conn.Port = &idle;
            const InitInfo info{0, 0, 0, mapDir_.c_str()};
            // The range is tested first, so PLC_Init is not called for a length that has no type
            // in the map.
            if (blockLen < 1 || blockLen > 255 || init_(&conn, &info) != 1) {
                std::fprintf(stderr, "%s: PLC_Init failed for block length %d\n", name.c_str(), blockLen);
                std::exit(2);
            }
        }
        return slot.get();
    }

    std::string mapDir_;
    void *dl_ = nullptr;
    PlcInitFn init_ = nullptr;
    std::map<int32_t, std::unique_ptr<PlcConn>> conns_;
};

// ---------------------------------------------------------------------------
// Comparing and shrinking.

std::string Hex16(const std::vector<uint16_t> &v, size_t from, size_t to) {
    std::string s;
    char b[8];
    // The range is half open and also ends with the vector, so a caller may ask for eight values
    // when fewer are left.
    for (size_t i = from; i < to && i < v.size(); ++i) {
        std::snprintf(b, sizeof b, " %04X", v[i]);
        s += b;
    }
    return s;
}

// The first difference between two outcomes, told for people; empty when
// they agree. `a` is the reference (the model).
std::string Difference(const Outcome &a, const Outcome &b, const std::string &an, const std::string &bn) {
    char line[256];
    // The longer record sets the limit, so a side that stops early counts as different. With 5 and
    // 7 events and the first five equal, call 6 is reported and the shorter side shows no more
    // calls.
    const size_t events = std::max(a.events.size(), b.events.size());
    for (size_t i = 0; i < events; ++i) {
        const bool inA = i < a.events.size();
        const bool inB = i < b.events.size();
        if (inA && inB && a.events[i] == b.events[i]) {
            continue;
        }
        std::string s;
        std::snprintf(line, sizeof line, "port call %zu differs:\n", i + 1);
        s += line;
        // Up to three calls before the difference are printed for context. They were equal on both
        // sides, so printing them from `a` is enough.
        const size_t from = i >= 3 ? i - 3 : 0;
        for (size_t k = from; k < i; ++k) {
            s += "    both:  " + xline::FormatEvent(a.events[k]) + "\n";
        }
        s += "    " + an + ": " + (inA ? xline::FormatEvent(a.events[i]) : std::string("(no more calls)")) + "\n";
        s += "    " + bn + ": " + (inB ? xline::FormatEvent(b.events[i]) : std::string("(no more calls)")) + "\n";
        return s;
    }
    // Both outcomes come from the same case, so they hold one result and one buffer per call and
    // one index fits both.
    for (size_t i = 0; i < a.results.size(); ++i) {
        if (a.results[i] != b.results[i]) {
            std::snprintf(line, sizeof line, "call %zu returns %d (%s) and %d (%s)\n", i + 1, a.results[i], an.c_str(),
                          b.results[i], bn.c_str());
            return line;
        }
        if (a.buffers[i] != b.buffers[i]) {
            size_t k = 0;
            // This needs no bounds test: the buffers are known to differ, and both started as
            // InitialBuffer of the same call, so their lengths agree.
            while (a.buffers[i][k] == b.buffers[i][k]) {
                ++k;
            }
            std::snprintf(line, sizeof line, "call %zu leaves the buffer different from value %zu on:\n", i + 1, k);
            return std::string(line) + "    " + an + ":" + Hex16(a.buffers[i], k, k + 8) + "\n    " + bn + ":" +
                   Hex16(b.buffers[i], k, k + 8) + "\n";
        }
    }
    if (a.stored != b.stored) {
        return "the slave stored different values\n";
    }
    return "";
}

using Differs = std::function<bool(const Case &)>;

// Smaller cases that still differ: fewer calls, faults turned good, smaller
// counts, until nothing more can go.
Case Shrink(Case c, const Differs &differs) {
    // A pass tries each reduction and keeps those that still differ. Every kept one removes a
    // call, clears a fault or lowers a count, so the passes come to an end. Another pass is
    // worthwhile because one reduction can make an earlier refused one possible.
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; c.calls.size() > 1 && i < c.calls.size(); ++i) {
            Case t = c;
            t.calls.erase(t.calls.begin() + static_cast<std::ptrdiff_t>(i));
            if (differs(t)) {
                c = t;
                progress = true;
                // The next call has moved into place i, so that place is tried again. At i = 0 the
                // unsigned index wraps and the loop's increment brings it back to 0.
                --i;
            }
        }
        // Good steps at the end can go without a test run, since requests past the script are
        // answered as Good anyway.
        while (!c.steps.empty() && c.steps.back().fault == xline::Fault::Good) {
            c.steps.pop_back();
        }
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].fault == xline::Fault::Good) {
                continue;
            }
            Case t = c;
            // The step is replaced and not erased: steps belong to requests by position, and
            // erasing one would shift the later faults onto other requests.
            t.steps[i] = xline::Step{};
            if (differs(t)) {
                c = t;
                progress = true;
            }
        }
        for (size_t i = 0; i < c.calls.size(); ++i) {
            // The smallest count comes first and the first that still differs is taken: for 100
            // the order is 1, 2, 50, 99. For 2 only 1 passes the range test, and for 1 nothing
            // does. The list is evaluated before the loop starts, so replacing `c` inside does not
            // disturb it.
            for (int32_t smaller : {1, 2, c.calls[i].count / 2, c.calls[i].count - 1}) {
                if (smaller < 1 || smaller >= c.calls[i].count) {
                    continue;
                }
                Case t = c;
                t.calls[i].count = smaller;
                if (differs(t)) {
                    c = t;
                    progress = true;
                    break;
                }
            }
        }
    }
    while (!c.steps.empty() && c.steps.back().fault == xline::Fault::Good) {
        c.steps.pop_back();
    }
    return c;
}

// Exact equality of everything observed; the `writes` total is left out, being used for counting
// only.
bool Same(const Outcome &a, const Outcome &b) {
    return a.events == b.events && a.results == b.results && a.buffers == b.buffers && a.stored == b.stored;
}

// What a difference from the model is: one of the earlier rules, or not.
const char *Classify(Side &side, const Case &c) {
    // The variants are static so that they are built once, although classification happens for
    // each differing case and again for each shrunk one.
    static ModelSide oldDrain(model::Rules{true, false}, "model, drain after any resend");
    static ModelSide oldWrite(model::Rules{false, true}, "model, write judged after the drain");
    static ModelSide oldBoth(model::Rules{true, true}, "model, both earlier rules");
    const Outcome o = side.Run(c);
    // The single rules are tried before the combination, so the combined label means that neither
    // rule explains the case alone. A case that both single variants match is counted under the
    // first.
    if (Same(o, oldDrain.Run(c))) {
        return "drain rule";
    }
    if (Same(o, oldWrite.Run(c))) {
        return "write fix";
    }
    if (Same(o, oldBoth.Run(c))) {
        return "drain rule and write fix";
    }
    return "unexplained";
}

// Per-side totals. `firstAt` includes the exchanges of the case that differed, and `shown` counts
// the reports printed, which --show limits.
struct Tally {
    int64_t differing = 0;
    int64_t firstAt = 0; // exchanges run when the first difference came
    std::map<std::string, int64_t> kinds;
    int shown = 0;
};

void PrintTrace(const std::string &name, const Outcome &o) {
    std::printf("%s:\n", name.c_str());
    for (const xline::Event &e : o.events) {
        std::printf("    %s\n", xline::FormatEvent(e).c_str());
    }
    for (size_t i = 0; i < o.results.size(); ++i) {
        std::printf("    call %zu returns %d\n", i + 1, o.results[i]);
    }
}

void Usage() {
    std::fprintf(stderr,
                 "usage: model_exchanges --module PATH [--module PATH] [--seed S] [--count EXCHANGES]\n"
                 "                       [--case TEXT] [--replay FILE] [--show K] [--stats] [--trace]\n"
                 "                       [--expect-only-earlier-rules]\n");
}

} // namespace

// Exit status: 0 when no difference counts against a module, 1 when one does, 2 for wrong usage,
// an unreadable file, a malformed case or a module that cannot be loaded or initialised.
int main(int argc, char **argv) {
    std::vector<std::string> modules;
    uint64_t seed = 1;
    int64_t count = 100000;
    int show = 3;
    bool earlierRules = false; // the second module may differ by the earlier rules only
    bool stats = false;
    bool trace = false;                  // print every side's port calls of each case
    std::map<std::string, int64_t> seen; // --stats: what the cases exercised, by the model's run
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        const bool more = i + 1 < argc;
        if (a == "--module" && more) {
            modules.push_back(argv[++i]);
        } else if (a == "--seed" && more) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--count" && more) {
            count = std::strtoll(argv[++i], nullptr, 0);
        } else if (a == "--show" && more) {
            show = std::atoi(argv[++i]);
        } else if (a == "--case" && more) {
            cases.push_back(argv[++i]);
        } else if (a == "--replay" && more) {
            std::ifstream f(argv[++i]);
            if (!f) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
            for (std::string l; std::getline(f, l);) {
                if (!l.empty() && l[0] != '#') {
                    cases.push_back(l);
                }
            }
        } else if (a == "--trace") {
            trace = true;
        } else if (a == "--stats") {
            stats = true;
        } else if (a == "--expect-only-earlier-rules") {
            earlierRules = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (modules.empty()) {
        Usage();
        return 2;
    }
    const std::string mapDir = WriteBlockLengthMap();
    ModelSide reference(model::Rules{}, "model");
    std::vector<std::unique_ptr<Side>> sides;
    for (size_t i = 0; i < modules.size(); ++i) {
        sides.emplace_back(new ModuleSide(modules[i], mapDir, i == 0 ? "module" : "module " + std::to_string(i + 1)));
    }
    std::vector<Tally> tallies(sides.size());
    std::vector<int64_t> betweenModules(sides.size()); // cases in which module i differs from the first

    const auto started = std::chrono::steady_clock::now();
    int64_t exchanges = 0;
    int64_t runs = 0;
    int64_t calls = 0;
    auto check = [&](const Case &c) {
        const Outcome ref = reference.Run(c);
        // Exchanges are counted from this one reference run. The reruns for classifying and
        // shrinking do not count, so --count covers the same cases however many modules are loaded
        // or differ.
        exchanges += ref.writes;
        calls += static_cast<int64_t>(c.calls.size());
        ++runs;
        if (stats) {
            for (size_t k = 0; k < c.calls.size(); ++k) {
                const xline::Call &call = c.calls[k];
                // The address is taken apart for the label: bits 8 to 15 are the kind, bits 24 to
                // 31 decide about "bits", and a low byte of 0 is a broadcast. A successful read at
                // 0x03004405 is tallied as "read kind D bits: ok". Kinds 0 to 9 print as digits.
                const uint8_t kind = static_cast<uint8_t>(call.addr >> 8);
                const bool bitIn = (call.addr >> 24 & 0xFF) <= 15 && kind != 'X' && kind != 1;
                char key[64];
                std::snprintf(key, sizeof key, "%s kind %c%s%s: %s", call.direction == PLC_WRITE ? "write" : "read",
                              kind < 32 ? '0' + kind : kind, bitIn ? " bits" : "",
                              (call.addr & 0xFF) == 0 ? " broadcast" : "", ref.results[k] == 1 ? "ok" : "failed");
                ++seen[key];
            }
            for (const xline::Event &e : ref.events) {
                ++seen[std::string("port ") + e.kind + (e.kind == 'R' && e.settings && e.arg > 1 ? " drain" : "")];
            }
        }
        if (trace) {
            PrintTrace("model", ref);
        }
        std::vector<Outcome> got(sides.size());
        for (size_t s = 0; s < sides.size(); ++s) {
            Side &side = *sides[s];
            got[s] = side.Run(c);
            if (trace) {
                PrintTrace(side.name, got[s]);
            }
            // got[0] is already filled when s is 1 or more. This stands before the early exit
            // below, so a module that agrees with the model while the first does not is still
            // counted.
            if (s > 0 && !Same(got[0], got[s])) {
                ++betweenModules[s];
            }
            if (Same(ref, got[s])) {
                continue;
            }
            Tally &t = tallies[s];
            if (t.differing++ == 0) {
                t.firstAt = exchanges;
            }
            const char *kind = Classify(side, c);
            ++t.kinds[kind];
            // The difference is already tallied by kind here; only the costly shrinking and the
            // report are skipped. The first module gets no such leave for explained differences.
            if (t.shown >= show || (earlierRules && s > 0 && std::strcmp(kind, "unexplained") != 0)) {
                continue;
            }
            ++t.shown;
            // Shrinking accepts any difference from the model, not just one of the same kind, so
            // the small case may end up showing another kind.
            const Case small = Shrink(c, [&](const Case &k) { return !Same(reference.Run(k), side.Run(k)); });
            std::printf("DIFFERENCE (%s, %s vs model):\n  %s\n", kind, side.name.c_str(),
                        xline::FormatCase(small).c_str());
            std::printf("%s", Difference(reference.Run(small), side.Run(small), "model", side.name).c_str());
            // When the kind did change on the way, the full case is printed as well, so that the
            // difference first found is not lost.
            if (std::strcmp(Classify(side, small), kind) != 0) {
                std::printf("  before shrinking (%s):\n  %s\n", kind, xline::FormatCase(c).c_str());
            }
            std::printf("  replay: model_exchanges --module %s --case '%s'\n", modules[s].c_str(),
                        xline::FormatCase(small).c_str());
            std::printf("  or paste the case line into tests/model/regressions.txt\n");
        }
    };
    for (const std::string &text : cases) {
        Case c;
        if (!xline::ParseCase(text, &c)) {
            std::fprintf(stderr, "not a case: %s\n", text.c_str());
            return 2;
        }
        check(c);
    }
    if (cases.empty()) {
        // Each seed has its own range of 2^32 case numbers: seed 2 with i = 5 gives 0x200000005.
        // Cases run whole, so the total may pass `count`. Cases given on the command line or by
        // replay switch generation off.
        for (uint64_t i = 0; exchanges < count; ++i) {
            check(xline::GenerateCase(seed * 0x100000000ull + i));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("model_exchanges: seed %llu: %lld exchanges in %lld cases (%lld calls), %.1f s\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(exchanges), static_cast<long long>(runs),
                static_cast<long long>(calls), seconds);
    for (const auto &k : seen) {
        std::printf("  %-40s %lld\n", k.first.c_str(), static_cast<long long>(k.second));
    }
    int status = 0;
    for (size_t s = 0; s < sides.size(); ++s) {
        const Tally &t = tallies[s];
        std::printf("  %s (%s): %lld cases differ from the model", sides[s]->name.c_str(), modules[s].c_str(),
                    static_cast<long long>(t.differing));
        if (t.differing > 0) {
            std::printf(", the first after %lld exchanges", static_cast<long long>(t.firstAt));
        }
        for (const auto &k : t.kinds) {
            std::printf("; %s %lld", k.first.c_str(), static_cast<long long>(k.second));
        }
        if (s > 0) {
            std::printf("; %lld differ from the first module", static_cast<long long>(betweenModules[s]));
        }
        std::printf("\n");
        // One unexplained case is enough to withdraw the allowance, and the first module never has
        // it.
        const bool allowed = earlierRules && s > 0 && t.kinds.count("unexplained") == 0;
        if (t.differing > 0 && !allowed) {
            status = 1;
        }
    }
    std::error_code ignored;
    // The error_code form does not throw, so a directory that cannot be removed leaves the exit
    // status as it is.
    std::filesystem::remove_all(mapDir, ignored);
    return status;
}
