// Map loading beside two general XML parsers, in one run. Each generated map
// is written to a file; PLC_Init (read, parse, fill the RegMap, then PLC_Exit)
// runs on it, and pugixml and tinyxml2 each load the same file and walk the
// attributes the loader reads, in the order it reads them. Every figure is
// the fastest of several rounds; the ratios are printed side by side.
//
//   map_load_bench [--fresh] [rounds]
//
// With --fresh every run happens in a child process of its own, as a map is
// loaded once at a runtime's start; without it, all runs share this
// process and its heap, warmed by the runs before.
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mbrtu/host.h"

namespace {

namespace fs = std::filesystem;

volatile unsigned long gSink;

std::string ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The sample map's plc elements repeated until the file reaches `bytes`:
// every copy but the last has its plctype values renamed, so the loader
// passes over them (reading each plc's attributes) and reads the last copy's
// GenericModbus lists.
std::string SampleShape(const std::string &sample, size_t bytes) {
    const size_t open = sample.find("<ModbusRegMap>");
    const size_t close = sample.rfind("</ModbusRegMap>");
    const std::string head = sample.substr(0, open + std::strlen("<ModbusRegMap>"));
    const std::string body = sample.substr(open + std::strlen("<ModbusRegMap>"), close - open - 14);
    std::string out = head;
    for (int copy = 0; out.size() + body.size() < bytes; ++copy) {
        std::string renamed = body;
        const std::string suffix = "_" + std::to_string(copy);
        for (size_t at = renamed.find("plctype=\""); at != std::string::npos; at = renamed.find("plctype=\"", at + 1)) {
            const size_t end = renamed.find('"', at + 9);
            renamed.insert(end, suffix);
        }
        out += renamed;
    }
    return out + body + "</ModbusRegMap>\n";
}

const char kTarget[] = "GenericModbus";
const char kTargetPlc[] =
    "  <plc plctype=\"GenericModbus\" AddrCalcuMode=\"0\" MaxReadLen=\"120\" MaxSpacing=\"8\">\n"
    "    <wordaddr ResCount=\"1\">\n"
    "      <res Reg=\"D\" Jinzhi=\"d\">\n"
    "        <Area AreaType=\"0\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 9999\"/>\n"
    "      </res>\n"
    "    </wordaddr>\n"
    "  </plc>\n";

// One parent (the root) with `children` plc elements of other types before
// the one the connection asks for.
std::string ManyChildren(int children) {
    std::string out = "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n";
    char line[160];
    for (int i = 0; i < children; ++i) {
        std::snprintf(line, sizeof line,
                      "  <plc plctype=\"Type%06d\" AddrCalcuMode=\"0\" MaxReadLen=\"120\" MaxSpacing=\"8\"/>\n", i);
        out += line;
    }
    return out + kTargetPlc + "</ModbusRegMap>\n";
}

// The plc element the connection asks for, with `count` further attributes.
std::string ManyAttributes(int count) {
    std::string out = "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n  <plc plctype=\"GenericModbus\" AddrCalcuMode=\"0\"";
    char attr[40];
    for (int i = 0; i < count; ++i) {
        std::snprintf(attr, sizeof attr, "\n    extra%06d=\"%d\"", i, i % 1000);
        out += attr;
    }
    out +=
        " MaxReadLen=\"120\">\n    <wordaddr ResCount=\"1\">\n      <res Reg=\"D\" Jinzhi=\"d\">\n"
        "        <Area AreaType=\"0\" RelReg=\"4\" BaseAddr=\"0\" Range=\"0 9999\"/>\n"
        "      </res>\n    </wordaddr>\n  </plc>\n</ModbusRegMap>\n";
    return out;
}

// One list (the root's plc of the connection's type, its wordaddr) with
// `count` res children, as many as its ResCount says.
std::string ManyEntries(int count) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n"
        "  <plc plctype=\"GenericModbus\" AddrCalcuMode=\"0\" MaxReadLen=\"120\">\n"
        "    <wordaddr ResCount=\"" +
        std::to_string(count) + "\">\n";
    char line[160];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line,
                      "      <res Reg=\"R%05d\" Jinzhi=\"d\"><Area AreaType=\"0\" RelReg=\"4\" BaseAddr=\"0\" "
                      "Range=\"0 9999\"/></res>\n",
                      i);
        out += line;
    }
    return out + "    </wordaddr>\n  </plc>\n</ModbusRegMap>\n";
}

// The connection's type with its four lists full: 255 res in each.
std::string FullType() {
    std::string out =
        "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n"
        "  <plc plctype=\"GenericModbus\" AddrCalcuMode=\"0\" MaxReadLen=\"120\">\n";
    char line[160];
    for (const char *list : {"wordaddr", "bitaddr", "dwordaddr", "byteaddr"}) {
        out += std::string("    <") + list + " ResCount=\"255\">\n";
        for (int i = 0; i < 255; ++i) {
            std::snprintf(line, sizeof line,
                          "      <res Reg=\"R%03d\" Jinzhi=\"d\"><Area AreaType=\"0\" RelReg=\"4\" BaseAddr=\"0\" "
                          "Range=\"0 9999\"/></res>\n",
                          i);
            out += line;
        }
        out += std::string("    </") + list + ">\n";
    }
    return out + "  </plc>\n</ModbusRegMap>\n";
}

// One res with `count` Area elements: the loader refuses it after the 30th.
std::string ManyAreas(int count) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n"
        "  <plc plctype=\"GenericModbus\" AddrCalcuMode=\"0\" MaxReadLen=\"120\">\n"
        "    <wordaddr ResCount=\"1\">\n      <res Reg=\"D\" Jinzhi=\"d\">\n";
    char line[120];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "        <Area AreaType=\"0\" RelReg=\"4\" BaseAddr=\"%d\" Range=\"0 99\"/>\n",
                      i * 100);
        out += line;
    }
    return out + "      </res>\n    </wordaddr>\n  </plc>\n</ModbusRegMap>\n";
}

// --- the driver -------------------------------------------------------------

struct DriverRun {
    std::string dir;
    int32_t result = -1;
};

void LoadWithDriver(DriverRun &run) {
    PlcConn conn{};
    conn.DefaultStation = 1;
    conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    std::strcpy(conn.PlcType, kTarget);
    const InitInfo info{0, 0, 0, run.dir.c_str()};
    run.result = PLC_Init(&conn, &info);
    auto exitFn = reinterpret_cast<PlcExitFn>(conn.EntrySlots[PLC_SLOT_EXIT]);
    if (exitFn != nullptr)
        exitFn(&conn, 0);
}

// --- the same walk over pugixml and tinyxml2 ----------------------------------

unsigned long Number(const char *value) { return std::strtoul(value, nullptr, 10); }

// What the loader takes from one attribute of an Area, a res or a plc.
unsigned long TakeValue(const char *name, const char *value) {
    static const char *const kNumbers[] = {"AreaType",      "dword",      "BInW",       "AddrIsMultipleOf8", "BaseAddr",
                                           "AddrCalcuMode", "MaxReadLen", "MaxSpacing", "ResCount"};
    for (const char *n : kNumbers) {
        if (std::strcmp(name, n) == 0)
            return Number(value);
    }
    if (std::strcmp(name, "Range") == 0) {
        const char *blank = std::strchr(value, ' ');
        return Number(value) + (blank != nullptr ? Number(blank) : 0);
    }
    if (std::strcmp(name, "RelReg") == 0 || std::strcmp(name, "Reg") == 0 || std::strcmp(name, "Jinzhi") == 0 ||
        std::strcmp(name, "BJinzhi") == 0)
        return static_cast<unsigned char>(value[0]);
    return 0;
}

constexpr int kAreasPerEntry = 30;

void WalkPugi(const char *path) {
    pugi::xml_document doc;
    if (!doc.load_file(path))
        std::abort();
    unsigned long sum = 0;
    for (pugi::xml_node plc : doc.document_element().children()) {
        if (std::strcmp(plc.name(), "plc") != 0)
            continue;
        const char *type = "";
        for (pugi::xml_attribute a : plc.attributes()) {
            if (std::strcmp(a.name(), "plctype") == 0)
                type = a.value();
            else
                sum += TakeValue(a.name(), a.value());
        }
        if (std::strcmp(type, kTarget) != 0)
            continue;
        for (pugi::xml_node list : plc.children()) {
            sum += TakeValue(list.first_attribute().name(), list.first_attribute().value());
            for (pugi::xml_node res : list.children("res")) {
                for (pugi::xml_attribute a : res.attributes())
                    sum += TakeValue(a.name(), a.value());
                int areas = 0;
                for (pugi::xml_node area : res.children()) {
                    if (++areas > kAreasPerEntry)
                        break;
                    for (pugi::xml_attribute a : area.attributes())
                        sum += TakeValue(a.name(), a.value());
                }
            }
        }
        break;
    }
    gSink = gSink + sum;
}

void WalkTiny(const char *path) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS)
        std::abort();
    unsigned long sum = 0;
    for (auto *plc = doc.RootElement()->FirstChildElement(); plc != nullptr; plc = plc->NextSiblingElement()) {
        if (std::strcmp(plc->Name(), "plc") != 0)
            continue;
        const char *type = "";
        for (auto *a = plc->FirstAttribute(); a != nullptr; a = a->Next()) {
            if (std::strcmp(a->Name(), "plctype") == 0)
                type = a->Value();
            else
                sum += TakeValue(a->Name(), a->Value());
        }
        if (std::strcmp(type, kTarget) != 0)
            continue;
        for (auto *list = plc->FirstChildElement(); list != nullptr; list = list->NextSiblingElement()) {
            if (const auto *first = list->FirstAttribute())
                sum += TakeValue(first->Name(), first->Value());
            for (auto *res = list->FirstChildElement("res"); res != nullptr; res = res->NextSiblingElement("res")) {
                for (auto *a = res->FirstAttribute(); a != nullptr; a = a->Next())
                    sum += TakeValue(a->Name(), a->Value());
                int areas = 0;
                for (auto *area = res->FirstChildElement(); area != nullptr; area = area->NextSiblingElement()) {
                    if (++areas > kAreasPerEntry)
                        break;
                    for (auto *a = area->FirstAttribute(); a != nullptr; a = a->Next())
                        sum += TakeValue(a->Name(), a->Value());
                }
            }
        }
        break;
    }
    gSink = gSink + sum;
}

// --- timing -------------------------------------------------------------------

// A run that gives the seconds it took itself.
using Run = std::function<double()>;

// `work` as a run timed from outside.
Run Timed(std::function<void()> work) {
    return [work] {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count();
    };
}

// One run in a child process of its own, as a map is loaded at a runtime's
// start: no loader finds the heap as another one, or its own last round,
// left it. The time, or a huge one when the child fails.
double SecondsInChild(const Run &run) {
    int fds[2];
    if (pipe(fds) != 0)
        return 1e30;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double took = run();
        const ssize_t wrote = write(fds[1], &took, sizeof took);
        _exit(wrote == static_cast<ssize_t>(sizeof took) ? 0 : 1);
    }
    close(fds[1]);
    double took = 1e30;
    if (pid < 0 || read(fds[0], &took, sizeof took) != static_cast<ssize_t>(sizeof took))
        took = 1e30;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return took;
}

// The fastest of `rounds` runs of each, taken in turn so that a busy moment
// of the machine falls on all of them alike; each run in a fresh child
// (`fresh`) or all in this process, one after the other. Each round starts
// one loader further on: in the shared heap a loader finds what the one
// before it freed (or gave back to the system), and in a fixed order the
// same loader would always follow the same other.
std::vector<double> FastestSeconds(int rounds, bool fresh, const std::vector<Run> &runs) {
    std::vector<double> best(runs.size(), 1e30);
    for (int i = 0; i < rounds; ++i) {
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t r = (k + static_cast<size_t>(i)) % runs.size();
            best[r] = std::min(best[r], fresh ? SecondsInChild(runs[r]) : runs[r]());
        }
    }
    return best;
}

// --- many connections on one map ------------------------------------------------

constexpr int kConnections = 64;

PlcConn TargetConn() {
    PlcConn conn{};
    conn.DefaultStation = 1;
    conn.EntryAreaSize = PLC_ENTRY_AREA_FULL;
    std::strcpy(conn.PlcType, kTarget);
    return conn;
}

int32_t Start(PlcConn *conn, const std::string &dir) {
    const InitInfo info{0, 0, 0, dir.c_str()};
    return PLC_Init(conn, &info);
}

void ReleaseAll(std::vector<PlcConn> &conns) {
    for (PlcConn &conn : conns) {
        auto exitFn = reinterpret_cast<PlcExitFn>(conn.EntrySlots[PLC_SLOT_EXIT]);
        if (exitFn != nullptr)
            exitFn(&conn, 0);
    }
}

// 64 connections started one after the other, then released (untimed).
double SecondsForManyInOrder(const std::string &dir) {
    std::vector<PlcConn> conns(kConnections, TargetConn());
    const auto start = std::chrono::steady_clock::now();
    for (PlcConn &conn : conns) {
        if (Start(&conn, dir) != 1)
            std::abort();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ReleaseAll(conns);
    return took.count();
}

// `count` threads, started and waiting, let go at once: the time from then
// until the last of them has its connection; then released (untimed). A
// thread's first allocations come from a heap arena of its own, on pages
// not yet touched, so one connection on a thread of its own takes longer
// than one on the benchmark's warm main thread. The threads may also
// only note the time (without `connect`): what letting them go costs.
double SecondsForThreadsAtOnce(const std::string &dir, int count, bool connect = true) {
    using Clock = std::chrono::steady_clock;
    std::vector<PlcConn> conns(static_cast<size_t>(count), TargetConn());
    std::vector<Clock::time_point> ended(conns.size());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < conns.size(); ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            if (connect && Start(&conns[i], dir) != 1)
                std::abort();
            ended[i] = Clock::now();
        });
    }
    while (ready.load() < count)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread &t : threads)
        t.join();
    const std::chrono::duration<double> took = *std::max_element(ended.begin(), ended.end()) - start;
    ReleaseAll(conns);
    return took.count();
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes one connection holds, and 64 hold, after a start and release
// that leaves what the first start keeps for good (the path conversion's
// locale) in place.
void HeapHeld(const std::string &dir, size_t *one, size_t *many) {
    std::vector<PlcConn> warm(1, TargetConn());
    Start(&warm[0], dir);
    ReleaseAll(warm);
    std::vector<PlcConn> conns(kConnections, TargetConn());
    const size_t before = HeapInUse();
    Start(&conns[0], dir);
    *one = HeapInUse() - before;
    for (size_t i = 1; i < conns.size(); ++i)
        Start(&conns[i], dir);
    *many = HeapInUse() - before;
    ReleaseAll(conns);
}

// One connection against 64 on the same map, in order and on 64 threads at
// once (against one thread): times (the fastest of `rounds`) and heap held,
// side by side.
void CompareManyConnections(const fs::path &root, const std::vector<std::pair<std::string, std::string>> &maps,
                            int rounds, bool fresh) {
    std::printf("\n%-20s %9s %8s %9s %6s %8s %9s %6s %6s %8s %9s %9s %6s\n", "64 connections", "bytes", "one",
                "64 in row", "ratio", "1 thread", "64 thrds", "ratio", "/one", "floor", "heap one", "heap 64", "ratio");
    int index = 0;
    for (const auto &[name, text] : maps) {
        const fs::path dir = root / ("many" + std::to_string(index++));
        fs::create_directories(dir);
        std::ofstream(dir / MBRTU_MAP_FILE_NAME, std::ios::binary) << text;
        const std::string prefix = dir.string() + "/";
        DriverRun one{prefix};
        const std::vector<double> best =
            FastestSeconds(rounds, fresh,
                           {Timed([&one] { LoadWithDriver(one); }), [&prefix] { return SecondsForManyInOrder(prefix); },
                            [&prefix] { return SecondsForThreadsAtOnce(prefix, 1); },
                            [&prefix] { return SecondsForThreadsAtOnce(prefix, kConnections); },
                            [&prefix] { return SecondsForThreadsAtOnce(prefix, kConnections, false); }});
        size_t heapOne = 0, heapMany = 0;
        HeapHeld(prefix, &heapOne, &heapMany);
        std::printf("%-20s %9zu %6.2fms %7.2fms %5.2fx %6.2fms %7.2fms %5.2fx %5.2fx %6.2fms %7.0fkB %7.0fkB %5.2fx\n",
                    name.c_str(), text.size(), best[0] * 1e3, best[1] * 1e3, best[1] / best[0], best[2] * 1e3,
                    best[3] * 1e3, best[3] / best[2], best[3] / best[0], best[4] * 1e3,
                    static_cast<double>(heapOne) / 1024, static_cast<double>(heapMany) / 1024,
                    static_cast<double>(heapMany) / static_cast<double>(heapOne));
    }
    std::printf(
        "one: PLC_Init and PLC_Exit of one connection; 64 in row: 64 PLC_Init one after another, ratio over one;\n"
        "1 thread, 64 thrds: from the moment so many waiting threads are let go until the last has its connection,\n"
        "ratio over 1 thread and (/one) over one; floor: 64 threads let go that start nothing.\n"
        "heap: bytes in use (mallinfo2) while one, and while 64, connections hold the map; ratio over one.\n");
}

struct Shape {
    std::string name;
    std::string text;
    bool tiny; // tinyxml2 runs on it too
};

} // namespace

int main(int argc, char **argv) {
    const bool fresh = argc > 1 && std::strcmp(argv[1], "--fresh") == 0;
    const int rounds = argc > 1 + fresh ? std::max(1, std::atoi(argv[1 + fresh])) : 30;
    const std::string sample = ReadFile(MBRTU_SAMPLE_MAP);
    if (sample.find("<ModbusRegMap>") == std::string::npos) {
        std::fprintf(stderr, "cannot read the sample map %s\n", MBRTU_SAMPLE_MAP);
        return 2;
    }
    const std::vector<Shape> shapes = {
        {"sample shape, 1 MB", SampleShape(sample, 1u << 20), true},
        {"sample shape, 7 MB", SampleShape(sample, 7u << 20), true},
        {"1000 children", ManyChildren(1000), true},
        {"10000 children", ManyChildren(10000), true},
        {"40000 children", ManyChildren(40000), true},
        {"40000 res in one list", ManyEntries(40000), true},
        // tinyxml2 compares each attribute's name with all before it: this
        // one takes it about half a minute a round, so it sits out.
        {"100000 attributes", ManyAttributes(100000), false},
        {"100000 Areas in one res", ManyAreas(100000), true},
    };
    const fs::path root = fs::temp_directory_path() / ("map_load_bench." + std::to_string(::getpid()));
    std::printf("%-26s %9s %9s %8s %9s %9s %10s %10s %9s\n", "map", "bytes", "PLC_Init", "result", "pugixml",
                "tinyxml2", "ours/pugi", "ours/tiny", "ns/byte");
    double normalNsPerByte = 0;
    int index = 0;
    for (const Shape &shape : shapes) {
        const fs::path dir = root / std::to_string(index++);
        fs::create_directories(dir);
        const fs::path file = dir / MBRTU_MAP_FILE_NAME;
        std::ofstream(file, std::ios::binary) << shape.text;
        DriverRun run{dir.string() + "/"};
        const std::string path = file.string();
        std::vector<Run> runs = {Timed([&run] { LoadWithDriver(run); }), Timed([&path] { WalkPugi(path.c_str()); })};
        if (shape.tiny)
            runs.push_back(Timed([&path] { WalkTiny(path.c_str()); }));
        LoadWithDriver(run); // the result, here: a child's stays in the child
        const std::vector<double> best = FastestSeconds(rounds, fresh, runs);
        const double ours = best[0];
        const double pugi = best[1];
        const double tiny = shape.tiny ? best[2] : 0;
        const double nsPerByte = ours * 1e9 / static_cast<double>(shape.text.size());
        if (normalNsPerByte == 0)
            normalNsPerByte = nsPerByte;
        char tinyTime[16] = "-", tinyRatio[16] = "-";
        if (shape.tiny) {
            std::snprintf(tinyTime, sizeof tinyTime, "%.2fms", tiny * 1e3);
            std::snprintf(tinyRatio, sizeof tinyRatio, "%.2fx", ours / tiny);
        }
        std::printf("%-26s %9zu %7.2fms %8d %7.2fms %9s %9.2fx %10s %6.2f (%.2fx)\n", shape.name.c_str(),
                    shape.text.size(), ours * 1e3, run.result, pugi * 1e3, tinyTime, ours / pugi, tinyRatio, nsPerByte,
                    nsPerByte / normalNsPerByte);
    }
    std::printf(
        "ours/pugi and ours/tiny: PLC_Init's time over the other's load plus walk (below 1 is faster);\n"
        "ns/byte in brackets: over the 1 MB sample-shape map's.\n");
    CompareManyConnections(root,
                           {{"sample shape, 1 MB", shapes[0].text},
                            {"sample shape, 10 MB", SampleShape(sample, 10u << 20)},
                            {"one full type", FullType()}},
                           rounds, fresh);
    fs::remove_all(root);
    return 0;
}
