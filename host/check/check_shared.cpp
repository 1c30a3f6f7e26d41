// Two entries of one list that reach the same Modbus numbers of the same
// table: a tag of either name reads and writes the same coil or register,
// which a map means rarely (a copied BaseAddr, a Range that runs on into
// the next entry's numbers). Entries of different lists (D as a word and as
// a byte register) share numbers by design and are left alone.
#include <algorithm>
#include <cstdint>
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

// A point of the line: the table a request reaches above its number, so
// that areas of different tables never meet.
uint64_t PointOf(const Reach &r, uint32_t number) {
    return (static_cast<uint64_t>(LineTable(r.Area->Table)) << 32) | number;
}

// For each of a sorted set of points, the first area (by its place in the
// list) that covers it, and the least of those over a run of points. Areas
// are covered in list order, so a point keeps the first area that covers it
// and a run of points is never visited twice.
class FirstCover {
public:
    static constexpr size_t kNone = SIZE_MAX;

    explicit FirstCover(size_t points) : next_(points + 1) {
        while (leaves_ < points) {
            leaves_ *= 2;
        }
        least_.assign(2 * leaves_, kNone);
        for (size_t i = 0; i < next_.size(); ++i) {
            next_[i] = i;
        }
    }

    // Marks the uncovered points low..high (inclusive) with `reach`.
    void Cover(size_t low, size_t high, size_t reach) {
        for (size_t p = NextUncovered(low); p <= high; p = NextUncovered(p)) {
            next_[p] = p + 1;
            size_t node = p + leaves_;
            least_[node] = reach;
            for (node /= 2; node >= 1; node /= 2) {
                least_[node] = std::min(least_[2 * node], least_[2 * node + 1]);
            }
        }
    }

    // The first area that covers any of the points low..high (inclusive).
    size_t Least(size_t low, size_t high) const {
        size_t best = kNone;
        for (size_t l = low + leaves_, r = high + leaves_ + 1; l < r; l /= 2, r /= 2) {
            if ((l & 1U) != 0) {
                best = std::min(best, least_[l++]);
            }
            if ((r & 1U) != 0) {
                best = std::min(best, least_[--r]);
            }
        }
        return best;
    }

private:
    // The first uncovered point at or after p (the point count when none).
    size_t NextUncovered(size_t p) {
        size_t root = p;
        while (next_[root] != root) {
            root = next_[root];
        }
        while (next_[p] != root) {
            const size_t up = next_[p];
            next_[p] = root;
            p = up;
        }
        return root;
    }

    size_t leaves_ = 1;
    std::vector<size_t> least_;
    std::vector<size_t> next_; // a covered point links on towards the next uncovered one
};

} // namespace

// One message per entry that shares numbers with an earlier entry, naming
// the first of them: a map generated with overlapping areas would otherwise
// give a message for every pair. The earliest earlier area reaching any of an
// area's numbers is looked up among the ends of all areas (two spans of
// whole numbers meet exactly when one holds the greater of the two low
// ends), each end marked with the first area that covers it.
void CheckSharedNumbers(const Sink &sink, const TypeSummary &summary) {
    for (const ListSummary &list : summary.Lists) {
        const std::vector<Reach> reaches = ReachesOf(list);
        std::vector<uint64_t> ends;
        ends.reserve(2 * reaches.size());
        for (const Reach &r : reaches) {
            ends.push_back(PointOf(r, r.Low));
            ends.push_back(PointOf(r, r.High));
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        const auto indexOf = [&ends](uint64_t point) {
            return static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), point) - ends.begin());
        };
        FirstCover covers(ends.size());
        for (size_t begin = 0; begin < reaches.size();) {
            // The areas of one entry, looked up before any of them is marked.
            size_t end = begin;
            while (end < reaches.size() && reaches[end].Entry == reaches[begin].Entry) {
                ++end;
            }
            size_t first = FirstCover::kNone;
            size_t by = 0;
            for (size_t k = begin; k < end; ++k) {
                const Reach &r = reaches[k];
                const size_t found = covers.Least(indexOf(PointOf(r, r.Low)), indexOf(PointOf(r, r.High)));
                if (found < first) {
                    first = found;
                    by = k;
                }
            }
            for (size_t k = begin; k < end; ++k) {
                covers.Cover(indexOf(PointOf(reaches[k], reaches[k].Low)),
                             indexOf(PointOf(reaches[k], reaches[k].High)), k);
            }
            begin = end;
            if (first == FirstCover::kNone) {
                continue;
            }
            const Reach &a = reaches[first];
            const Reach &b = reaches[by];
            const uint32_t low = std::max(a.Low, b.Low);
            const uint32_t high = std::min(a.High, b.High);
            sink.Warn("shared-numbers", Where(list, b),
                      "this area reaches Modbus numbers " + std::to_string(low) + " to " + std::to_string(high) +
                          " of the " + TableWords(b.Area->Table) + ", which " + Where(list, a) +
                          " reaches too: tags of " + a.Entry->Name + " and " + b.Entry->Name +
                          " read and write the same " +
                          (MbTableFactsOf(static_cast<uint8_t>(a.Area->Table))->IsBits != 0 ? "bits" : "registers"));
        }
    }
}

} // namespace check
} // namespace host
