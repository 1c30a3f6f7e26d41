// Cost of one address conversion on the largest map a list can hold (255
// entries of 30 areas), at the far end of both linear scans and at the near
// end, and of one merge check.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "map_builder.h"
#include "regmap/regmap.h"

namespace {

constexpr int kEntries = 255;
constexpr uint32_t kNumbersPerArea = 100;

// Eight-character names sharing a long prefix, so every name comparison runs
// over most of the name before it fails.
void NameOf(int index, char (&name)[9]) { std::snprintf(name, sizeof name, "R%07d", index); }

struct FullMap {
    maptest::MapBuilder b{0};
    FullMap() {
        char name[9];
        for (int i = 0; i < kEntries; ++i) {
            NameOf(i, name);
            maptest::EntryRef e = b.Entry('W', name);
            for (uint32_t a = 0; a < static_cast<uint32_t>(kAreasPerEntry); ++a)
                e.Area(maptest::Range(a * kNumbersPerArea, a * kNumbersPerArea + kNumbersPerArea - 1));
        }
    }
};

void RunConversion(benchmark::State &state, int entry, uint32_t number) {
    FullMap map;
    PlcConn conn = maptest::Conn(map.b.Map());
    char name[9];
    NameOf(entry, name);
    const TagAddr tag = maptest::Tag('W', name, number);
    if (MB_ConvertAddr_new(&conn, &tag) == MBADDR_NONE)
        state.SkipWithError("the tag does not convert");
    for (auto _ : state) {
        benchmark::DoNotOptimize(&tag);
        benchmark::DoNotOptimize(MB_ConvertAddr_new(&conn, &tag));
    }
}

void BM_ConvertLastEntryLastArea(benchmark::State &state) {
    RunConversion(state, kEntries - 1, (kAreasPerEntry - 1) * kNumbersPerArea + 5);
}

void BM_ConvertFirstEntryFirstArea(benchmark::State &state) { RunConversion(state, 0, 5); }

void BM_CanMerge(benchmark::State &state) {
    const TagAddr first = maptest::Tag('W', "D", 100);
    const TagAddr next = maptest::Tag('W', "D", 114);
    int32_t gap = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&first);
        benchmark::DoNotOptimize(PLC_CanMerge(&first, 10, &next, 5, &gap));
    }
}

} // namespace

BENCHMARK(BM_ConvertLastEntryLastArea);
BENCHMARK(BM_ConvertFirstEntryFirstArea);
BENCHMARK(BM_CanMerge);
