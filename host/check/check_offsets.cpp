// What the driver makes of one area: the kind and offsets of its tags
// through the module's own conversion (check_probe.cpp), and the offset
// formula without the conversion's 32- and 24-bit cuts, to see where the 16
// bits of the wire end.
#include <cstring>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

constexpr uint8_t kLastBitOfByte = 7;
constexpr uint8_t kLastBitOfRegister = 15;
constexpr uint8_t kOctal = 8;
constexpr uint8_t kDecimalBase = 10;
constexpr int kBitsPerByte = 8;
constexpr int kBitsPerRegister = 16;
constexpr char kBitTables[] = "015F";
constexpr char kRegisterTables[] = "346GX";

bool IsBitKind(uint8_t kind) { return kind == 'X' || kind == MBKIND_ALIGNED_BIT; }

// The first number of [low, high] whose offset passes the wire's 16 bits;
// offsets grow with the number in every mode.
uint32_t FindFirstWrapping(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind,
                           uint32_t low, uint32_t high, uint8_t bit) {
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
    const uint64_t r = regNo - area.RangeLow;
    const uint64_t b = area.BaseAddr;
    switch (mode) {
    case mapview::kModeDirect:
        return area.dword == 1 ? b + 2 * r : b + r;
    case mapview::kModeByteNumbered:
        return kind == 'W' ? b + r / 2 : b + 8 * r + bit;
    case mapview::kModeMixed:
        if (area.dword == 1)
            return b + 2 * r;
        if (kind == 'W' || (kind == 'X' && area.BInW == 1))
            return b + r;
        if (kind == 'X' && area.BInW == 0 && entry.Jinzhi == kDecimalBase)
            return entry.BJinzhi == kOctal ? b + 8 * r + bit : b + r;
        return r;
    case mapview::kModeWordBits:
        if (bit == MB_NO_BIT)
            return area.dword == 1 ? b + 2 * r : b + r;
        return b + 16 * r + bit;
    default:
        return regNo;
    }
}

int BitsPerNumber(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind) {
    if (mode == mapview::kModeByteNumbered && kind != 'W')
        return kBitsPerByte;
    if (mode == mapview::kModeMixed && area.dword != 1 && kind == 'X' && area.BInW == 0 &&
        entry.Jinzhi == kDecimalBase && entry.BJinzhi == kOctal)
        return kBitsPerByte;
    if (mode == mapview::kModeWordBits && kind == 'X')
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
    const bool bitTag = listKind == 'X';
    const uint8_t lowBit = bitTag ? 0 : MB_NO_BIT;
    const uint8_t highBit = !bitTag                                                      ? MB_NO_BIT
                            : BitsPerNumber(mode, entry, area, listKind) == kBitsPerByte ? kLastBitOfByte
                                                                                         : kLastBitOfRegister;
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
    const AreaConversions ends = found != conversions.end() ? found->second : AreaConversions{};
    p.Converts = ends.First.Ok && ends.Last.Ok;
    p.Kind = ends.First.Kind;
    p.OffsetLow = ends.First.Offset;
    p.OffsetHigh = ends.Last.Offset;
    p.WideLow = WideOffset(mode, entry, area, listKind, firstTag.RegNo, firstTag.Bit);
    p.WideHigh = WideOffset(mode, entry, area, listKind, lastTag.RegNo, lastTag.Bit);
    if (p.WideHigh > kWireOffsetLimit) {
        p.FirstWrapping = FindFirstWrapping(mode, entry, area, listKind, area.RangeLow, lastTag.RegNo, lastTag.Bit);
    }
    return p;
}

std::string DescribeTableProblem(char table, uint8_t kind, const char *listWords) {
    const bool bitKind = IsBitKind(kind);
    const char *expected = bitKind ? kBitTables : kRegisterTables;
    const char *other = bitKind ? kRegisterTables : kBitTables;
    if (table != '\0' && std::strchr(expected, table) != nullptr) {
        return "";
    }
    const std::string code = table == '\0' ? "no RelReg (table code NUL)" : "RelReg=" + Quoted(std::string(1, table));
    std::string text = "this area has " + code +
                       ", which no reader or writer of the driver accepts here: a tag of the " + listWords +
                       " becomes a " + KindWords(kind) + " in this area, and " +
                       (bitKind ? "bits take the tables 0, 1, 5 and F" : "registers take the tables 3, 4, 6, G and X");
    if (table != '\0' && std::strchr(other, table) != nullptr) {
        text += std::string(" (") + table + " is a " + (bitKind ? "register" : "bit") + " table";
        if (bitKind) {
            text += "; under address mode 2, BInW=\"1\" makes a bit tag a bit inside a register";
        }
        text += ")";
    }
    return text;
}

const char *TableWords(char table) {
    switch (table) {
    case '0':
    case '5':
        return "coils";
    case 'F':
        return "coils, written with function code 15";
    case '1':
        return "discrete inputs, read only";
    case '3':
        return "input registers, read only";
    case '4':
    case '6':
        return "holding registers";
    case 'G':
    case 'X':
        return "holding registers, read only";
    default:
        return "no table";
    }
}

const char *KindWords(uint8_t kind) {
    switch (kind) {
    case 'X':
        return "bit";
    case MBKIND_ALIGNED_BIT:
        return "bit moved in whole bytes";
    case 'W':
        return "16-bit register";
    case 'D':
        return "double-word register";
    case 'B':
        return "byte register";
    case MBKIND_DWORD:
        return "32-bit value in a register pair";
    default:
        return "value of no kind";
    }
}

} // namespace check
} // namespace host
