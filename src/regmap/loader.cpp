// Reads the register map file into a connection's RegMap: the plc element of
// the connection's PLC type gives the address mode, the block lengths, the
// spacing and the four register lists. Names are recognised through the
// keyword table; whatever has no rule here is passed over.
#include <cstdlib>
#include <cstring>

#include "regmap/loader.h"

namespace {

constexpr size_t kModeChars = 10;     // AddrCalcuMode counts from its first 10 characters
constexpr size_t kByteValueChars = 8; // MaxReadLen and MaxSpacing from their first 8
constexpr uint32_t kDecimal = 10;
constexpr uint32_t kHexadecimal = 16;
constexpr char kHexPrefix[] = "0x";
constexpr size_t kHexPrefixLen = sizeof kHexPrefix - 1;
// A list is sized from its ResCount before its children are read; a count
// beyond this is taken as an allocation that cannot succeed, rather than
// asking the heap for gigabytes on the word of a single attribute.
constexpr uint32_t kMaxListEntries = 65535;

uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFFu); }

// ' ' and the five controls from '\t' to '\r'.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int32_t DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The common case of MB_ReadNumber, answered the same: a decimal number of
// at most 9 digits (it cannot overflow), after blanks only (the second
// number of a Range), with no sign before it. False, with nothing read past
// what the general reading reads, for anything else.
bool ReadPlainDecimal(const char *text, size_t limit, uint32_t base, uint32_t *value) {
    constexpr size_t kSafeDigits = 9;
    if (base != kDecimal) {
        return false;
    }
    size_t start = 0;
    while (start < limit && IsBlank(text[start])) {
        ++start;
    }
    if (start == limit || !IsDecimalDigit(text[start])) {
        return false;
    }
    uint32_t sum = 0;
    size_t i = start;
    for (; i < limit && i - start < kSafeDigits && IsDecimalDigit(text[i]); ++i) {
        sum = sum * kDecimal + static_cast<uint32_t>(text[i] - '0');
    }
    if (i < limit && IsDecimalDigit(text[i])) {
        return false;
    }
    *value = sum;
    return true;
}

uint32_t ReadDecimal(const char *value) { return MB_ReadNumber(value, kWholeValue, kDecimal); }

uint32_t ReadBaseAddr(const char *value) {
    if (std::strncmp(value, kHexPrefix, kHexPrefixLen) == 0) {
        return MB_ReadNumber(value + kHexPrefixLen, kWholeValue, kHexadecimal);
    }
    return ReadDecimal(value);
}

// "low high": the second number is read from the first space on. Without a
// space the range holds the one number.
void ReadRange(const char *value, RegArea *area) {
    area->RangeLow = ReadDecimal(value);
    const char *blank = std::strchr(value, ' ');
    area->RangeHigh = blank != nullptr ? ReadDecimal(blank) : area->RangeLow;
}

// The name keeps at most its first 20 characters, NUL-padded.
void StoreEntryName(const char *value, RegEntry *entry) {
    std::memset(entry->Name, 0, kEntryNameSize);
    std::memcpy(entry->Name, value, strnlen(value, kEntryNameSize));
}

// A block length of 0 would leave the transfer loop without progress, so
// such a value counts as no value at all: the slots keep what they hold.
void StoreMaxReadLen(uint8_t length, RegMap *map) {
    if (length != 0) {
        std::memset(map->MaxReadLen, length, kMaxReadLenSlots);
    }
}

// Equal byte for byte up to the NUL, within the 128 bytes of the map's
// PlcType; a type name that fills them all matches nothing.
bool NamesPlcType(const char *type, const char *plcType) {
    for (int i = 0; i < kPlcTypeSize; ++i) {
        if (type[i] != plcType[i]) {
            return false;
        }
        if (type[i] == '\0') {
            return true;
        }
    }
    return false;
}

template <size_t N> int32_t KeywordAmong(const char *name, const int32_t (&ids)[N]) {
    return MB_KeywordAmong(name, ids, static_cast<int32_t>(N));
}

// Hands each attribute of the cursor element, in file order, to `take` as
// the keyword id of its name, where that is one of `ids` (the names the
// reader acts on; -1 for any other), and its value: the records that
// reading them by index, up to the list's count, would give, taken link by
// link.
template <size_t N, typename Take> void WalkAttributes(XmlDoc *doc, const int32_t (&ids)[N], Take take) {
    const int32_t count = XmlAttrCount(doc);
    if (count <= 0) {
        return;
    }
    const XmlAttr *attr = doc->Cursor->Attrs->Head;
    for (int32_t i = 0; i < count && attr != nullptr; ++i, attr = attr->Next) {
        if (attr->Value != nullptr) {
            take(KeywordAmong(attr->Name, ids), attr->Value);
        }
    }
}

// The element under the cursor is named by keyword `id`.
bool CursorNamed(XmlDoc *doc, int32_t id) { return MB_IsKeyword(XmlName(doc), id); }

// The names each reader acts on, those maps write most first: a name is
// compared with them in this order.
constexpr int32_t kAreaIds[] = {kKwAreaType, kKwRelReg, kKwBaseAddr, kKwRange, kKwDword, kKwBInW, kKwAddrIsMultipleOf8};
constexpr int32_t kEntryIds[] = {kKwReg, kKwJinzhi, kKwBJinzhi};
constexpr int32_t kPlcIds[] = {kKwAddrCalcuMode, kKwMaxReadLen, kKwMaxSpacing, kKwPlctype};
constexpr int32_t kListIds[] = {kKwWordaddr, kKwBitaddr, kKwDwordaddr, kKwByteaddr};

// Hands each child of the cursor element, in file order, to `visit` until it
// answers false, and leaves the cursor on the element again. An element
// without children is left as it is.
template <typename Visit> void VisitChildren(XmlDoc *doc, Visit visit) {
    if (XmlIntoChild(doc) != 0) {
        return;
    }
    while (visit() && XmlNextSibling(doc) == 0) {
    }
    XmlToParent(doc);
}

void FillArea(XmlDoc *doc, RegArea *area) {
    WalkAttributes(doc, kAreaIds, [area](int32_t id, const char *value) {
        switch (id) {
        case kKwAreaType:
            area->AreaType = LowByte(ReadDecimal(value));
            break;
        case kKwRelReg:
            area->RelReg = value[0];
            break;
        case kKwDword:
            area->dword = LowByte(ReadDecimal(value));
            break;
        case kKwBInW:
            area->BInW = LowByte(ReadDecimal(value));
            break;
        case kKwAddrIsMultipleOf8:
            area->AddrIsMultipleOf8 = LowByte(ReadDecimal(value));
            break;
        case kKwBaseAddr:
            area->BaseAddr = ReadBaseAddr(value);
            break;
        case kKwRange:
            ReadRange(value, area);
            break;
        default:
            break;
        }
    });
}

void FillEntry(XmlDoc *doc, RegEntry *entry) {
    WalkAttributes(doc, kEntryIds, [entry](int32_t id, const char *value) {
        switch (id) {
        case kKwReg:
            StoreEntryName(value, entry);
            break;
        case kKwJinzhi:
            entry->Jinzhi = MB_RadixOf(value[0]);
            break;
        case kKwBJinzhi:
            entry->BJinzhi = MB_RadixOf(value[0]);
            break;
        default:
            break;
        }
    });
}

// Writes the plc element's numeric attributes into the map at once and gives
// its type name ("" without plctype; the later of two occurrences wins).
const char *ApplyPlcAttributes(XmlDoc *doc, RegMap *map) {
    const char *type = "";
    WalkAttributes(doc, kPlcIds, [map, &type](int32_t id, const char *value) {
        switch (id) {
        case kKwAddrCalcuMode:
            map->AddrCalcuMode = MB_ReadNumber(value, kModeChars, kDecimal);
            break;
        case kKwMaxReadLen:
            StoreMaxReadLen(LowByte(MB_ReadNumber(value, kByteValueChars, kDecimal)), map);
            break;
        case kKwMaxSpacing:
            map->MaxSpacing = LowByte(MB_ReadNumber(value, kByteValueChars, kDecimal));
            break;
        case kKwPlctype:
            type = value;
            break;
        default:
            break;
        }
    });
    return type;
}

struct ListSlot {
    RegEntry **entries;
    uint8_t *count;
};

bool ChooseList(int32_t id, RegMap *map, ListSlot *slot) {
    switch (id) {
    case kKwWordaddr:
        *slot = {&map->WordList, &map->WordCount};
        return true;
    case kKwBitaddr:
        *slot = {&map->BitList, &map->BitCount};
        return true;
    case kKwDwordaddr:
        *slot = {&map->DwordList, &map->DwordCount};
        return true;
    case kKwByteaddr:
        *slot = {&map->ByteList, &map->ByteCount};
        return true;
    default:
        return false;
    }
}

// The entries of a list of `count` that are kept: those its 8-bit count
// reaches (a search never looks further, whatever ResCount says: 65535 once
// reserved 163 MB per connection for entries never searched), and at least
// one, so that a count of 256 still gets its array.
uint32_t KeptEntries(uint32_t count) {
    const uint32_t reached = LowByte(count);
    return reached != 0 ? reached : 1;
}

// A fresh zeroed array of the entries a list of `count` keeps in place of
// what the list held; the count keeps its low 8 bits. On failure the list is
// left empty.
bool ReplaceList(ListSlot slot, uint32_t count) {
    std::free(*slot.entries);
    *slot.entries = nullptr;
    *slot.count = 0;
    if (count > kMaxListEntries) {
        return false;
    }
    auto *entries = static_cast<RegEntry *>(std::calloc(KeptEntries(count), sizeof(RegEntry)));
    if (entries == nullptr) {
        return false;
    }
    *slot.entries = entries;
    *slot.count = LowByte(count);
    return true;
}

// What MB_ReadRegAreas gives for the element under the cursor, without
// reading its areas: 1 for 1 to 30 children of any name, 0 for none or more.
// Nothing else of an entry that is not kept can reach the map.
int32_t AreasResultAlone(const XmlDoc *doc) {
    int32_t children = 0;
    for (const XmlNode *child = doc->Cursor->FirstChild; child != nullptr && children <= kAreasPerEntry;
         child = child->Next) {
        ++children;
    }
    return children >= 1 && children <= kAreasPerEntry ? 1 : 0;
}

// As MB_ReadRegList over `count` entries of which only the first `kept` are
// stored: of the res children past them, which no lookup reaches, only what
// the result needs is read (a list of 40 000 entries was otherwise read
// whole, attribute by attribute, for its last one's result).
int32_t ReadRegList(XmlDoc *doc, RegEntry *entries, uint32_t kept, uint32_t count) {
    int32_t result = 0;
    uint32_t index = 0;
    VisitChildren(doc, [doc, entries, kept, count, &result, &index] {
        if (index >= count) {
            result = 0;
            return false;
        }
        if (CursorNamed(doc, kKwRes)) {
            if (index < kept) {
                FillEntry(doc, &entries[index]);
                result = MB_ReadRegAreas(doc, entries[index].Areas);
            } else {
                result = AreasResultAlone(doc);
            }
        }
        ++index;
        return true;
    });
    return result;
}

// A ResCount in first place sets the running count, whatever the element's
// name; it carries over to the elements after it.
void TakeResCount(XmlDoc *doc, uint32_t *running) {
    if (XmlAttrCount(doc) > 0 && MB_IsKeyword(XmlAttrName(doc, 0), kKwResCount)) {
        const char *value = XmlAttrValue(doc, 0);
        *running = value != nullptr ? ReadDecimal(value) : 0;
    }
}

// The children of the matching plc element; the last list read decides.
int32_t ReadPlcChildren(XmlDoc *doc, RegMap *map) {
    int32_t result = 0;
    uint32_t running = 0;
    VisitChildren(doc, [doc, map, &result, &running] {
        TakeResCount(doc, &running);
        ListSlot slot{};
        if (running != 0 && ChooseList(KeywordAmong(XmlName(doc), kListIds), map, &slot) &&
            ReplaceList(slot, running)) {
            result = ReadRegList(doc, *slot.entries, KeptEntries(running), running);
        }
        return true;
    });
    return result;
}

bool HasTerminatedPath(const RegMap *map) { return std::memchr(map->MapPath, '\0', kMapPathSize) != nullptr; }

} // namespace

uint32_t MB_ReadNumber(const char *text, size_t limit, uint32_t base) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t plain = 0;
    if (ReadPlainDecimal(text, limit, base, &plain)) {
        return plain;
    }
    size_t i = 0;
    while (i < limit && IsBlank(text[i])) {
        ++i;
    }
    const bool negative = i < limit && text[i] == '-';
    if (i < limit && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    uint32_t value = 0;
    bool overflow = false;
    for (; i < limit; ++i) {
        const int32_t digit = DigitValue(text[i]);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) {
            break;
        }
        const uint64_t next = uint64_t{value} * base + static_cast<uint32_t>(digit);
        overflow = overflow || next > UINT32_MAX;
        value = static_cast<uint32_t>(next);
    }
    if (overflow) {
        return UINT32_MAX;
    }
    return negative ? 0u - value : value;
}

// Children past the 30th make the read 0; every child before them makes it 1.
int32_t MB_ReadRegAreas(XmlDoc *doc, RegArea *areas) {
    if (doc == nullptr || areas == nullptr) {
        return 0;
    }
    int32_t result = 0;
    int32_t index = 0;
    VisitChildren(doc, [doc, areas, &result, &index] {
        if (index >= kAreasPerEntry) {
            result = 0;
            return false;
        }
        if (CursorNamed(doc, kKwArea)) {
            FillArea(doc, &areas[index]);
        }
        result = 1;
        ++index;
        return true;
    });
    return result;
}

// Children past the entry count make the read 0; otherwise the last res
// child decides.
int32_t MB_ReadRegList(XmlDoc *doc, RegEntry *entries, uint32_t stored, uint32_t count) {
    if (doc == nullptr || entries == nullptr) {
        return 0;
    }
    return ReadRegList(doc, entries, stored, count);
}

// The first plc of the connection's type decides; the numbers of every plc
// before it stay applied.
int32_t MB_ReadRegMap(XmlDoc *doc, RegMap *map) {
    if (doc == nullptr || map == nullptr) {
        return 0;
    }
    int32_t result = 0;
    VisitChildren(doc, [doc, map, &result] {
        if (!CursorNamed(doc, kKwPlc)) {
            return true;
        }
        const char *type = ApplyPlcAttributes(doc, map);
        if (!NamesPlcType(type, map->PlcType)) {
            return true;
        }
        result = ReadPlcChildren(doc, map);
        return false;
    });
    return result;
}

void MB_VisitPlcs(XmlDoc *doc, RegMap *running, PlcVisitFn visit, void *context) {
    if (doc == nullptr || running == nullptr || visit == nullptr) {
        return;
    }
    VisitChildren(doc, [doc, running, visit, context] {
        if (!CursorNamed(doc, kKwPlc)) {
            return true;
        }
        const char *type = ApplyPlcAttributes(doc, running);
        return visit(context, doc, type, running) != 0;
    });
}

int32_t MB_ReadPlcLists(XmlDoc *doc, RegMap *map) {
    if (doc == nullptr || map == nullptr) {
        return 0;
    }
    return ReadPlcChildren(doc, map);
}

int32_t MB_LoadRegMap(RegMap *map) {
    if (map == nullptr || !HasTerminatedPath(map)) {
        return 0;
    }
    XmlDoc *doc = XmlCreate();
    if (doc == nullptr) {
        return 0;
    }
    int32_t result = 0;
    if (XmlLoadFile(doc, map->MapPath) == 0 && XmlToRoot(doc) == 0) {
        result = MB_ReadRegMap(doc, map);
        if (map->MaxSpacing == 0) {
            map->MaxSpacing = kDefaultMaxSpacing;
        }
    }
    XmlFree(doc);
    return result;
}

int32_t MB_FreeRegLists(RegMap *map) {
    if (map == nullptr) {
        return 0;
    }
    std::free(map->WordList);
    std::free(map->BitList);
    std::free(map->DwordList);
    std::free(map->ByteList);
    return 1;
}
