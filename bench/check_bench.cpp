// Cost of `mbhost check` on a large map file: plc elements of four lists of
// 60 entries with 5 areas each, every type checked (one load by the driver's
// loader per type) and the report formatted for people.
#include <benchmark/benchmark.h>

#include <string>

#include "check/check.h"
#include "mbrtu/host.h"
#include "temp_dir.h"

namespace {

// Together with the four lists these sizes give 4 * 60 * 5 = 1200 Area elements per plc element,
// so 50 plc elements make 60000.
constexpr int kEntriesPerList = 60;
constexpr int kAreasPerRes = 5;
constexpr int kNumbersPerArea = 100;

struct ListShape {
    const char *Element;
    // Pasted as is into the Area tag, so it must be well-formed XML attributes, quotes included.
    const char *AreaAttrs;
};

const ListShape kLists[] = {
    {"wordaddr", R"(RelReg="4")"},
    {"bitaddr", R"(RelReg="0")"},
    {"dwordaddr", R"(RelReg="4" dword="1")"},
    {"byteaddr", R"(RelReg="4")"},
};

// ResCount and the loop use the same constant, so the declared count matches the res elements
// written.
std::string MakeList(const ListShape &shape) {
    std::string out = "<" + std::string(shape.Element) + " ResCount=\"" + std::to_string(kEntriesPerList) + "\">\n";
    for (int e = 0; e < kEntriesPerList; ++e) {
        out += " <res Reg=\"R" + std::to_string(e) + "\" Jinzhi=\"d\">";
        for (int a = 0; a < kAreasPerRes; ++a) {
            // Areas follow one another without gap or overlap: a = 0 covers 0 to 99, a = 4 covers
            // 400 to 499.
            const int low = a * kNumbersPerArea;
            out += "<Area " + std::string(shape.AreaAttrs) + " BaseAddr=\"" + std::to_string(low) + "\" Range=\"" +
                   std::to_string(low) + " " + std::to_string(low + kNumbersPerArea - 1) + "\"/>";
        }
        out += "</res>\n";
    }
    return out + "</" + shape.Element + ">\n";
}

// The lists are built once and repeated, so the plc elements differ only in plctype: T0, T1 and so
// on.
std::string MakeMap(int plcCount) {
    std::string lists;
    for (const ListShape &shape : kLists) {
        lists += MakeList(shape);
    }
    std::string out = "<?xml version=\"1.0\"?>\n<ModbusRegMap>\n";
    for (int p = 0; p < plcCount; ++p) {
        out += "<plc plctype=\"T" + std::to_string(p) +
               "\" AddrCalcuMode=\"0\" MaxReadLen=\"100\" MaxSpacing=\"5\">\n" + lists + "</plc>\n";
    }
    return out + "</ModbusRegMap>\n";
}

// The map is generated and written before the timed loop, which covers only the check and the
// formatting.
void RunCheck(benchmark::State &state, const std::string &plcType) {
    testfs::TempDir dir;
    const std::string text = MakeMap(static_cast<int>(state.range(0)));
    const std::string path = dir.Write(MBRTU_MAP_FILE_NAME, text);
    for (auto _ : state) {
        const host::CheckReport report = host::CheckMapFile(path, plcType);
        // Any message ends the run as an error, so a time is reported only for a map without
        // findings. The break is needed because SkipWithError does not leave the loop itself.
        if (!report.Messages.empty()) {
            state.SkipWithError("the generated map does not check clean");
            break;
        }
        std::string out = host::FormatCheckText(report);
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_CheckEveryType(benchmark::State &state) { RunCheck(state, ""); }
// T0 is the first plctype MakeMap writes, so it exists for any argument of at least 1.
void BM_CheckOneType(benchmark::State &state) { RunCheck(state, "T0"); }

// 50 plc elements as asked for, and 22, which makes a file of about 1 MB.
BENCHMARK(BM_CheckEveryType)->Arg(50)->Arg(22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckOneType)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
