// Two entries of one list that reach the same Modbus numbers of the same
// table: a tag of either name reads and writes the same coil or register,
// which a map means rarely (a copied BaseAddr, a Range that runs on into
// the next entry's numbers). Entries of different lists (D as a word and as
// a byte register) share numbers by design and are left alone.
#include <algorithm>
#include <string>
#include <vector>

#include <mbrtu/tables.h>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

// The table a request reaches: table codes read with the same function
// code name the same numbers on the line. 0 for a code of no table.
uint8_t LineTable(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr ? facts->ReadFunction : 0;
}

struct Reach {
    const EntrySummary *Entry;
    const AreaSummary *Area;
    uint32_t Low;
    uint32_t High; // inclusive
};

std::vector<Reach> ReachesOf(const ListSummary &list) {
    std::vector<Reach> reaches;
    for (const EntrySummary &e : list.Entries) {
        for (const AreaSummary &a : e.Areas) {
            if (!a.Converts || LineTable(a.Table) == 0 || a.OffsetLow > a.OffsetHigh) {
                continue;
            }
            // A double-word register's number spans two addresses.
            const uint32_t high = a.OffsetHigh + (a.Kind == 'D' ? 1 : 0);
            reaches.push_back(Reach{&e, &a, a.OffsetLow, high});
        }
    }
    return reaches;
}

std::string Where(const ListSummary &list, const Reach &r) {
    return list.Element + " > res " + std::to_string(r.Entry->Index) + " (" + r.Entry->Name + ") > Area " +
           std::to_string(r.Area->Index);
}

} // namespace

void CheckSharedNumbers(const Sink &sink, const TypeSummary &summary) {
    for (const ListSummary &list : summary.Lists) {
        const std::vector<Reach> reaches = ReachesOf(list);
        for (size_t i = 0; i < reaches.size(); ++i) {
            for (size_t j = i + 1; j < reaches.size(); ++j) {
                const Reach &a = reaches[i];
                const Reach &b = reaches[j];
                if (a.Entry == b.Entry || LineTable(a.Area->Table) != LineTable(b.Area->Table)) {
                    continue;
                }
                const uint32_t low = std::max(a.Low, b.Low);
                const uint32_t high = std::min(a.High, b.High);
                if (low > high) {
                    continue;
                }
                sink.Warn(
                    "shared-numbers", Where(list, b),
                    "this area reaches Modbus numbers " + std::to_string(low) + " to " + std::to_string(high) +
                        " of the " + TableWords(b.Area->Table) + ", which " + Where(list, a) +
                        " reaches too: tags of " + a.Entry->Name + " and " + b.Entry->Name +
                        " read and write the same " +
                        (MbTableFactsOf(static_cast<uint8_t>(a.Area->Table))->IsBits != 0 ? "bits" : "registers"));
            }
        }
    }
}

} // namespace check
} // namespace host
