// Cost of the map path's conversion from UTF-8 to the system code page, as
// PLC_Init makes it once per connection: a plain path and one that needs the
// code page, under a UTF-8 default locale.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "driver/driver.h"

namespace {

void RunConversion(benchmark::State &state, const char *path) {
    static char utf8Default[] = "LC_ALL=C.UTF-8";
    putenv(utf8Default);
    char out[260];
    if (MB_Utf8ToAnsi(path, out, sizeof out) == nullptr) {
        state.SkipWithError("the path does not convert here");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(MB_Utf8ToAnsi(path, out, sizeof out));
    }
}

void BM_Utf8ToAnsiPlainPath(benchmark::State &state) { RunConversion(state, "/srv/hmi/project/maps/ModbusRegMap.xml"); }
void BM_Utf8ToAnsiAccentedPath(benchmark::State &state) {
    RunConversion(state, "/srv/hmi/caf\xC3\xA9 \xE2\x82\xAC/maps/ModbusRegMap.xml");
}

BENCHMARK(BM_Utf8ToAnsiPlainPath);
BENCHMARK(BM_Utf8ToAnsiAccentedPath);

} // namespace
