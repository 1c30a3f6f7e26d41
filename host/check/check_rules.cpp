// Rules on what the loader left in the mapview::PlcType: names the driver can never
// find, areas another area hides, table codes no reader or writer takes,
// offsets past the wire's 16 bits, block lengths slaves refuse; and the
// summary of each list.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "check/check_internal.h"
#include "mbrtu/tables.h"

namespace host {
namespace check {
namespace {

// Checks a loaded type in two passes over the same lists. ConvertLoadedAreas comes first: it
// gathers two probe tags for each area it can probe, converts them in one call and fills the
// ConversionTable. CheckLoadedLists then goes down through lists, entries and areas with that
// table, warns through the Sink and builds the TypeSummary, which CheckSharedNumbers compares at
// the end. Both passes pair what was read with what was loaded by position: slot j with
// Entries[j], and its area k with Areas[k]. CheckBlockLength stands apart and looks at one
// attribute of the plc.
constexpr uint32_t kStandardMaxRegisters = MB_MAX_READ_REGISTERS;
// Used both for CheckNumber's rule and for the direct read in CheckBlockLength; the two must
// agree, or the warnings would speak of different numbers.
constexpr size_t kReadLenChars = 8;
constexpr uint32_t kDecimal = 10;
constexpr uint32_t kLowByte = 0xFFu;

struct LoadedList {
    // Points into the map, which must outlive this. It can be null, or a list that is not Present,
    // so users test both before they touch Entries.
    const mapview::List *List;
    uint8_t Kind;
    std::string Words; // "word list (wordaddr)"
};

// The kind must be one that MbKindFactsOf knows, since its words are used at once.
LoadedList ListOf(const mapview::PlcType &map, uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return {mapview::ListOfKind(map, kind), kind, std::string(facts->ListWords) + " list (" + facts->ListElement + ")"};
}

const std::string &NameOf(const mapview::Entry &entry) { return entry.Name; }

std::string Span(uint64_t low, uint64_t high) { return std::to_string(low) + " to " + std::to_string(high); }

// Areas that an earlier area of the same entry hides, for the numbers both
// hold: the lookup takes the first area that holds a number. True when the
// area is hidden whole.
bool CheckOverlaps(const Sink &sink, const EntrySlot &slot, const mapview::Entry &entry, int index) {
    const mapview::Area &area = entry.Areas[index];
    bool hidden = false;
    for (int i = 0; i < index; ++i) {
        const mapview::Area &earlier = entry.Areas[i];
        // A reversed range holds no number and so can hide nothing.
        if (!slot.AreaIsElement[i] || earlier.RangeLow > earlier.RangeHigh) {
            continue;
        }
        // The numbers both areas hold. For an area 100 to 200, an earlier 150 to 300 gives 150 to
        // 200, a part; an earlier 50 to 300 gives 100 to 200, the whole area.
        const uint32_t low = std::max(area.RangeLow, earlier.RangeLow);
        const uint32_t high = std::min(area.RangeHigh, earlier.RangeHigh);
        // This also passes over a reversed area under test: its own low end is above its high end,
        // and max and min can only widen that gap.
        if (low > high) {
            continue;
        }
        const bool whole = low == area.RangeLow && high == area.RangeHigh;
        sink.Warn("area-overlap", slot.Where + " > Area " + std::to_string(index + 1),
                  "register numbers " + Span(low, high) + " of this area are also held by Area " +
                      std::to_string(i + 1) + ", which the driver finds first; " +
                      (whole ? "this area is never used" : "for those numbers this area is never used"));
        // The loop goes on after a whole overlap, so every earlier area that shares numbers gets
        // its own warning.
        hidden = hidden || whole;
    }
    return hidden;
}

void CheckArea(const Sink &sink, const EntrySlot &slot, const mapview::Entry &entry, int index, uint32_t mode,
               const LoadedList &list, const ConversionTable &conversions, AreaSummary *out) {
    const mapview::Area &area = entry.Areas[index];
    const std::string where = slot.Where + " > Area " + std::to_string(index + 1);
    // Comes before the probe, so overlaps are reported even for an area that does not convert.
    const bool hidden = CheckOverlaps(sink, slot, entry, index);
    const AreaProbe probe = ProbeArea(mode, entry, index, list.Kind, conversions);
    out->Kind = probe.Kind;
    out->OffsetLow = probe.OffsetLow;
    out->OffsetHigh = probe.OffsetHigh;
    // A hidden area counts as not converting in the summary, which makes the report call it
    // unreachable and keeps it out of the shared number check. The checks below go by
    // probe.Converts instead and still run for it.
    out->Converts = probe.Converts && !hidden;
    if (!probe.Converts) {
        return;
    }
    const std::string table = DescribeTableProblem(area.RelReg, probe.Kind, list.Words.c_str());
    if (!table.empty()) {
        sink.Warn("table-code", where, table);
    }
    // The wide offsets are those before the cut to 16 bits. An offset of 65540 would go out as
    // 65540 - 65536 = 4.
    if (probe.WideHigh > kWireOffsetLimit) {
        sink.Warn("offset-wrap", where,
                  "the Modbus offsets of this area run from " + Span(probe.WideLow, probe.WideHigh) +
                      " under address mode " + std::to_string(mode) +
                      ", past 65535: the wire keeps 16 bits, so from register number " +
                      std::to_string(probe.FirstWrapping) +
                      " on a tag reaches the offset less a multiple of 65536, another register");
    }
}

// An entry that no tag can find still gets its areas into the summary, with range and table, but
// they are neither probed nor checked.
void CheckEntry(const Sink &sink, const EntrySlot &slot, const mapview::Entry &entry, bool reachable, uint32_t mode,
                const LoadedList &list, const ConversionTable &conversions, EntrySummary *out) {
    for (size_t k = 0; k < slot.AreaIsElement.size(); ++k) {
        // A slot that is no element is skipped but keeps its number: with slots 1 and 3 as
        // elements, the areas are reported as 1 and 3, not 1 and 2.
        if (!slot.AreaIsElement[k]) {
            continue;
        }
        const int index = static_cast<int>(k);
        AreaSummary area;
        area.Index = index + 1;
        area.RangeLow = entry.Areas[k].RangeLow;
        area.RangeHigh = entry.Areas[k].RangeHigh;
        area.Table = entry.Areas[k].RelReg;
        if (reachable) {
            CheckArea(sink, slot, entry, index, mode, list, conversions, &area);
        }
        out->Areas.push_back(area);
    }
}

void CheckList(const Sink &sink, const ListRead &lr, const mapview::PlcType &map, const ConversionTable &conversions,
               TypeSummary *summary) {
    const LoadedList list = ListOf(map, lr.Kind);
    // The list is left out of the summary as well, so this failure is the only trace of it.
    if (list.List == nullptr || !list.List->Present) {
        sink.Fail("list-not-allocated", lr.Where,
                  "the driver could not set up this list for a count of " + std::to_string(lr.Running) +
                      ", so the list stays empty");
        return;
    }
    ListSummary ls;
    ls.Element = lr.Element;
    ls.Kind = list.Kind;
    ls.Count = list.List->Count;
    std::unordered_map<std::string, size_t> firstOfName;
    // Keeps j inside both arrays: a Count of 3 with 5 slots looks at 3, a Count of 10 with 5 slots
    // at 5.
    const size_t searched = std::min(static_cast<size_t>(list.List->Count), lr.Entries.size());
    for (size_t j = 0; j < searched; ++j) {
        const EntrySlot &slot = lr.Entries[j];
        if (!slot.IsRes) {
            continue;
        }
        const mapview::Entry &entry = list.List->Entries[j];
        const std::string name = NameOf(entry);
        // An empty name, or one longer than a tag name may be, can never be matched by a tag.
        bool reachable = !name.empty() && name.size() <= static_cast<size_t>(MB_TAG_NAME_MAX);
        // Nameless entries stay out of the map, or the second of them would be reported as a
        // duplicate.
        if (!name.empty()) {
            // emplace leaves an existing name alone, so a third entry of the same name is also
            // reported against the first, not the second.
            const auto first = firstOfName.emplace(name, j);
            if (!first.second) {
                sink.Warn("duplicate-name", slot.Where,
                          "entry " + std::to_string(first.first->second + 1) +
                              " of this list has the same name, and the driver always finds that one: this entry "
                              "is never used");
                reachable = false;
            }
        }
        EntrySummary es;
        es.Index = static_cast<int>(j) + 1;
        es.Name = name;
        es.Jinzhi = entry.Jinzhi;
        es.BJinzhi = entry.BJinzhi;
        CheckEntry(sink, slot, entry, reachable, map.AddrCalcuMode, list, conversions, &es);
        ls.Entries.push_back(std::move(es));
    }
    summary->Lists.push_back(std::move(ls));
}

} // namespace

void CheckLoadedLists(const Sink &sink, const PlcWalk &walk, const mapview::PlcType &map,
                      const ConversionTable &conversions, TypeSummary *summary) {
    for (const ListRead &lr : walk.Lists) {
        if (lr.Survives) {
            CheckList(sink, lr, map, conversions, summary);
        }
    }
    // Must follow the loop, since it compares the finished entries and areas of each list.
    CheckSharedNumbers(sink, *summary);
}

bool ConvertLoadedAreas(const Module &module, const PlcWalk &walk, const mapview::PlcType &map,
                        ConversionTable *conversions, std::string *error) {
    std::vector<ProbeTag> tags;
    for (const ListRead &lr : walk.Lists) {
        const LoadedList list = ListOf(map, lr.Kind);
        // Skipped without a word here; CheckList reports a surviving list that could not be set
        // up.
        if (!lr.Survives || list.List == nullptr || !list.List->Present) {
            continue;
        }
        const size_t searched = std::min(static_cast<size_t>(list.List->Count), lr.Entries.size());
        for (size_t j = 0; j < searched; ++j) {
            const EntrySlot &slot = lr.Entries[j];
            // Names are not looked at here, so duplicate and nameless entries are probed too.
            for (size_t k = 0; slot.IsRes && k < slot.AreaIsElement.size(); ++k) {
                ProbeTag first{};
                ProbeTag last{};
                if (slot.AreaIsElement[k] && ProbeEnds(map.AddrCalcuMode, list.List->Entries[j], static_cast<int>(k),
                                                       list.Kind, &first, &last)) {
                    // The two ends go in together, low end first, so even places hold first ends
                    // and odd places last ends. The loop after the conversion relies on this.
                    tags.push_back(first);
                    tags.push_back(last);
                }
            }
        }
    }
    std::vector<Conversion> results;
    // One call converts the areas of all lists. If it fails, the table is left as it was.
    if (!ConvertThroughModule(module, map.AddrCalcuMode, tags, &results, error)) {
        return false;
    }
    // Results are matched to tags by place alone: tags 0 and 1 give the first area its pair, tags
    // 2 and 3 the next.
    for (size_t i = 0; i + 1 < tags.size(); i += 2) {
        (*conversions)[{tags[i].Entry, tags[i].Area}] = AreaConversions{results[i], results[i + 1]};
    }
    return true;
}

void CheckBlockLength(const Sink &sink, const std::string &where, const Node *plc, const mapview::PlcType &map) {
    const char *value = LastValueOf(plc, "MaxReadLen");
    bool ownValue = false;
    if (value != nullptr) {
        // Checked as a 32 bit number, so that the cut to 8 bits is not reported here but in the
        // plainer words below.
        CheckNumber(sink, where, "MaxReadLen", value, {kReadLenChars, 32, false});
        const uint32_t number = mapview::ReadNumber(value, kReadLenChars, kDecimal);
        // 300 keeps 44 (300 - 256), and 256 keeps 0, which the driver does not take.
        const uint32_t kept = number & kLowByte;
        ownValue = kept != 0;
        const std::string head = "MaxReadLen=" + Quoted(value);
        if (kept == 0) {
            sink.Warn("maxreadlen-zero", where,
                      head +
                          " has 0 in its low 8 bits, a block length that would never move a value; the driver "
                          "ignores it and keeps " +
                          std::to_string(map.MaxReadLen));
        } else if (number > kLowByte) {
            sink.Warn("maxreadlen-cut", where,
                      head + " does not fit in 8 bits; the driver keeps " + std::to_string(kept));
        }
    }
    // Taken from the map and not from the attribute, so an inherited or preset length is judged
    // too. A value of 200 passes the checks above and is caught here.
    const uint32_t length = map.MaxReadLen;
    if (length > kStandardMaxRegisters) {
        sink.Warn("maxreadlen-high", where,
                  "the block length is " + std::to_string(length) +
                      (ownValue ? ""
                                : " (this plc gives no usable MaxReadLen: the value of an earlier plc or the "
                                  "driver's preset)") +
                      "; standard slaves refuse reads of more than 125 registers, and the driver cuts every request "
                      "at the Modbus limits (reads of 125 registers or 62 double words, writes of 123 or 61), so a "
                      "longer block changes nothing on the line; give MaxReadLen 125 or less");
    }
}

} // namespace check
} // namespace host
