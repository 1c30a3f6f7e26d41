// mbhost types: the PLC types of a map file as the driver's loader sees them.
#include <cstdio>
#include <set>

#include "check/check.h"
#include "cli/session.h"

namespace host {
namespace {

// Lists the types in a map file, one row or JSON object each, in the order MapListTypes gives
// them. RunTypes fetches the whole list first, then uses the set of names seen so far to tell a
// repeated type from its first entry. Types that cannot be used are listed too and do not change
// the exit code.
constexpr size_t kLongestType = 127; // the driver's PlcType holds 127 characters

// Length is tested before Loads, so a type of 128 characters gets the length as its reason whether
// or not it loads; one of 127 passes.
std::string Note(const PlcTypeInfo &t) {
    if (t.Name.size() > kLongestType) {
        return "  (its plctype is " + std::to_string(t.Name.size()) +
               " characters long; the driver keeps 127, so no connection can choose it)";
    }
    return t.Loads ? "" : "  (does not load: mbhost check says why)";
}

} // namespace

int RunTypes(const Options &opts) {
    if (opts.Map.empty()) {
        return Complain("--map FILE is needed (e.g. --map maps/ModbusRegMap.xml)", kExitUsage);
    }
    std::vector<PlcTypeInfo> types;
    std::string error;
    if (!MapListTypes(opts.Map, &types, &error)) {
        return Complain(error, kExitUsage);
    }
    std::set<std::string> seen;
    if (!opts.Json) {
        std::printf("%-24s %4s %10s %10s %5s %4s %5s %4s\n", "PLC type", "mode", "MaxReadLen", "MaxSpacing", "word",
                    "bit", "dword", "byte");
    }
    for (const PlcTypeInfo &t : types) {
        // The loader stops at the first plc of a type: later ones never load.
        const bool shadowed = !seen.insert(t.Name).second;
        // JSON reports loads and shadowed as separate fields, while the table has room for one
        // remark and lets the repeat take the place of Note.
        if (opts.Json) {
            std::printf(
                "{\"plctype\":%s,\"loads\":%s,\"shadowed\":%s,\"mode\":%u,\"maxReadLen\":%u,"
                "\"maxSpacing\":%u,\"word\":%d,\"bit\":%d,\"dword\":%d,\"byte\":%d}\n",
                JsonString(t.Name).c_str(), t.Loads ? "true" : "false", shadowed ? "true" : "false", t.AddrCalcuMode,
                t.MaxReadLen, t.MaxSpacing, t.Counts[0], t.Counts[1], t.Counts[2], t.Counts[3]);
            continue;
        }
        std::printf("%-24s %4u %10u %10u %5d %4d %5d %4d%s\n", t.Name.c_str(), t.AddrCalcuMode, t.MaxReadLen,
                    t.MaxSpacing, t.Counts[0], t.Counts[1], t.Counts[2], t.Counts[3],
                    shadowed ? "  (an earlier plc has this type)" : Note(t).c_str());
    }
    return kExitOk;
}

} // namespace host
