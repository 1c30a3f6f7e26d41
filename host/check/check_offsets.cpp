// What the driver makes of one area: the kind and offsets of its tags
// through the module's own conversion (check_probe.cpp), and the offset
// formula without the conversion's 32- and 24-bit cuts, to see where the 16
// bits of the wire end.
#include <cstring>

#include "check/check_internal.h"
#include "mbrtu/tables.h"

namespace host {
namespace check {
namespace {

// Compares two views of an area's range: the module's conversion of its end tags, and a 64-bit
// formula that cannot hide an overflow. ProbeEnds chooses the tags, the caller has them converted
// into a table, and ProbeArea then reads that table under the same entry address and area slot.
// When the upper end passes 0xFFFF, a binary search over the formula finds where that starts. The
// table-code check is separate and rests on the facts of the mbrtu tables.
constexpr uint8_t kLastBitOfByte = 7;
constexpr uint8_t kLastBitOfRegister = 15;
constexpr uint8_t kOctal = 8;
constexpr uint8_t kDecimalBase = 10;
constexpr int kBitsPerByte = 8;
constexpr int kBitsPerRegister = 16;

bool IsBitKind(uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return facts != nullptr && facts->IsBits != 0;
}

bool IsBitTable(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr && facts->IsBits != 0;
}

// Not the negation of IsBitTable: a code without facts belongs to neither group, and both tests
// return false for it.
bool IsRegisterTable(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr && facts->IsBits == 0;
}

// "0, 1, 5 and F": the codes of the bit tables or of the register tables.
std::string TableCodes(bool bits) {
    std::vector<char> codes;
    const MbTableFacts *facts = nullptr;
    for (size_t i = 0; (facts = MbTableFactsAt(i)) != nullptr; ++i) {
        if ((facts->IsBits != 0) == bits) {
            codes.push_back(static_cast<char>(facts->Code));
        }
    }
    std::string text;
    for (size_t i = 0; i < codes.size(); ++i) {
        // The first-item test comes before the last-item test, so a single code gets no " and ".
        text += (i == 0 ? "" : i + 1 == codes.size() ? " and " : ", ") + std::string(1, codes[i]);
    }
    return text;
}

// The first number of [low, high] whose offset passes the wire's 16 bits;
// offsets grow with the number in every mode.
uint32_t FindFirstWrapping(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind,
                           uint32_t low, uint32_t high, uint8_t bit) {
    // The caller has already seen high pass the limit, so the answer exists and high may stay a
    // candidate. With offsets 65530 + n for n from 0 to 10, the middle 5 gives 65535 and moves low
    // to 6; high then shrinks to 8, 7 and 6, and 6 is returned.
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (WideOffset(mode, entry, area, kind, middle, bit) > kWireOffsetLimit) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

} // namespace

uint64_t WideOffset(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind, uint32_t regNo,
                    uint8_t bit) {
    // Offsets count from the start of the range, so regNo must not lie below RangeLow. The 64-bit
    // operands keep the sums below from wrapping.
    const uint64_t r = regNo - area.RangeLow;
    const uint64_t b = area.BaseAddr;
    switch (mode) {
    case mapview::kModeDirect:
        // With dword 1 each number spans two offsets: base 100 and r = 3 give 106, otherwise 103.
        return area.dword == 1 ? b + 2 * r : b + r;
    case mapview::kModeByteNumbered:
        // Two neighbouring numbers share a word offset (r = 4 and 5 both give b + 2), while other
        // kinds take eight offsets per number, so r = 2 with bit 3 gives b + 19.
        return kind == MBKIND_WORD ? b + r / 2 : b + 8 * r + bit;
    case mapview::kModeMixed:
        // The order of these tests counts: dword 1 wins over kind, BInW and both number bases.
        if (area.dword == 1)
            return b + 2 * r;
        if (kind == MBKIND_WORD || (kind == MBKIND_BIT && area.BInW == 1))
            return b + r;
        if (kind == MBKIND_BIT && area.BInW == 0 && entry.Jinzhi == kDecimalBase)
            return entry.BJinzhi == kOctal ? b + 8 * r + bit : b + r;
        // Whatever the tests above leave over gets the bare distance; BaseAddr plays no part.
        return r;
    case mapview::kModeWordBits:
        // Without a bit the offset counts as in direct mode; with one, each number spans 16
        // offsets and dword is ignored, so r = 2 with bit 3 gives b + 35.
        if (bit == MB_NO_BIT)
            return area.dword == 1 ? b + 2 * r : b + r;
        return b + 16 * r + bit;
    default:
        return regNo;
    }
}

// Repeats the conditions under which WideOffset adds the bit, so a change to either must be made
// in both.
int BitsPerNumber(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind) {
    if (mode == mapview::kModeByteNumbered && kind != MBKIND_WORD)
        return kBitsPerByte;
    if (mode == mapview::kModeMixed && area.dword != 1 && kind == MBKIND_BIT && area.BInW == 0 &&
        entry.Jinzhi == kDecimalBase && entry.BJinzhi == kOctal)
        return kBitsPerByte;
    if (mode == mapview::kModeWordBits && kind == MBKIND_BIT)
        return kBitsPerRegister;
    return 0;
}

bool ProbeEnds(uint32_t mode, const mapview::Entry &entry, int areaIndex, uint8_t listKind, ProbeTag *first,
               ProbeTag *last) {
    const mapview::Area &area = entry.Areas[areaIndex];
    if (area.RangeLow > area.RangeHigh) {
        return false;
    }
    // Bit tags are probed with their lowest and highest bit; the others
    // carry none.
    const bool bitTag = listKind == MBKIND_BIT;
    const uint8_t lowBit = bitTag ? 0 : MB_NO_BIT;
    // Bit 15 also serves bit tags whose formula adds no bit, where WideOffset ignores it.
    const uint8_t highBit = !bitTag                                                      ? MB_NO_BIT
                            : BitsPerNumber(mode, entry, area, listKind) == kBitsPerByte ? kLastBitOfByte
                                                                                         : kLastBitOfRegister;
    // Keeps the last probe from carrying MB_NO_REGNO itself when the range reaches that far.
    const uint32_t high = area.RangeHigh < MB_NO_REGNO ? area.RangeHigh : MB_NO_REGNO - 1;
    *first = ProbeTag{listKind, &entry, areaIndex, area.RangeLow, lowBit};
    *last = ProbeTag{listKind, &entry, areaIndex, high, highBit};
    return true;
}

AreaProbe ProbeArea(uint32_t mode, const mapview::Entry &entry, int areaIndex, uint8_t listKind,
                    const ConversionTable &conversions) {
    AreaProbe p;
    ProbeTag firstTag{};
    ProbeTag lastTag{};
    if (!ProbeEnds(mode, entry, areaIndex, listKind, &firstTag, &lastTag)) {
        return p;
    }
    const mapview::Area &area = entry.Areas[areaIndex];
    const auto found = conversions.find({&entry, areaIndex});
    // An area missing from the table counts as not converting, yet its wide offsets are still
    // worked out.
    const AreaConversions ends = found != conversions.end() ? found->second : AreaConversions{};
    p.Converts = ends.First.Ok && ends.Last.Ok;
    p.Kind = ends.First.Kind;
    p.OffsetLow = ends.First.Offset;
    p.OffsetHigh = ends.Last.Offset;
    // The formula takes the list's kind, not p.Kind, because the conversion may give the tag
    // another kind.
    p.WideLow = WideOffset(mode, entry, area, listKind, firstTag.RegNo, firstTag.Bit);
    p.WideHigh = WideOffset(mode, entry, area, listKind, lastTag.RegNo, lastTag.Bit);
    // Offsets never fall as numbers grow, so testing the upper end is enough. FirstWrapping stays
    // 0 when nothing passes the limit.
    if (p.WideHigh > kWireOffsetLimit) {
        // Searching with the highest bit finds the first number that passes with any of its bits:
        // at b + 8 * r + 7 and base 1, r = 8191 already reaches 65536.
        p.FirstWrapping = FindFirstWrapping(mode, entry, area, listKind, area.RangeLow, lastTag.RegNo, lastTag.Bit);
    }
    return p;
}

std::string DescribeTableProblem(char table, uint8_t kind, const char *listWords) {
    const bool bitKind = IsBitKind(kind);
    if (bitKind ? IsBitTable(table) : IsRegisterTable(table)) {
        return "";
    }
    // NUL gets words of its own, since quoting it would put a zero byte into the message.
    const std::string code = table == '\0' ? "no RelReg (table code NUL)" : "RelReg=" + Quoted(std::string(1, table));
    std::string text = "this area has " + code +
                       ", which no reader or writer of the driver accepts here: a tag of the " + listWords +
                       " becomes a " + KindWords(kind) + " in this area, and " +
                       (bitKind ? "bits take the tables " : "registers take the tables ") + TableCodes(bitKind);
    // Added only when the code names a table of the opposite group; an unknown code has no such
    // table to explain.
    if (bitKind ? IsRegisterTable(table) : IsBitTable(table)) {
        text += std::string(" (") + table + " is a " + (bitKind ? "register" : "bit") + " table";
        if (bitKind) {
            text += "; under address mode 2, BInW=\"1\" makes a bit tag a bit inside a register";
        }
        text += ")";
    }
    return text;
}

const char *TableWords(char table) {
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    return facts != nullptr ? facts->Words : "no table";
}

// The fallback words let DescribeTableProblem append the result even for a kind without facts.
const char *KindWords(uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return facts != nullptr ? facts->Words : "value of no kind";
}

} // namespace check
} // namespace host
