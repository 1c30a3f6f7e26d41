// The two lookups beneath the address conversion: a register entry by kind
// and name, then the area of that entry holding a register number. Both are
// linear scans over a map that nothing changes after the load.
#include "mbrtu/tables.h"
#include "regmap/regmap.h"

namespace {

struct EntryList {
    const RegEntry *entries;
    int count;
};

// The list a kind chooses; other kinds (the value 2 included) have none and
// get an empty list.
EntryList ChooseList(const RegMap &map, uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    const int list = facts != nullptr ? facts->List : static_cast<int>(MB_LIST_NONE);
    switch (list) {
    case MB_LIST_WORD:
        return {map.WordList, map.WordCount};
    case MB_LIST_BIT:
        return {map.BitList, map.BitCount};
    case MB_LIST_DWORD:
        return {map.DwordList, map.DwordCount};
    case MB_LIST_BYTE:
        return {map.ByteList, map.ByteCount};
    default:
        return {nullptr, 0};
    }
}

// An entry name fills its field without a terminator when it is 20
// characters long, so it is measured and compared within the field only.
bool NameEquals(const RegEntry &entry, const char *name) {
    for (int i = 0; i < kEntryNameSize; ++i) {
        if (entry.Name[i] != name[i])
            return false;
        if (name[i] == '\0')
            return true;
    }
    return name[kEntryNameSize] == '\0';
}

} // namespace

const RegEntry *MB_FindRegEntry(const RegMap *map, uint8_t kind, const char *name) {
    if (map == nullptr || name == nullptr)
        return nullptr;
    const EntryList list = ChooseList(*map, kind);
    if (list.entries == nullptr)
        return nullptr;
    for (int i = 0; i < list.count; ++i) {
        if (NameEquals(list.entries[i], name))
            return &list.entries[i]; // the first of equal names wins
    }
    return nullptr;
}

// Every slot is tried, empty ones included: an empty slot holds exactly the
// number 0, and map files rely on register 0 landing there.
const RegArea *MB_FindRegArea(const RegEntry *entry, uint32_t regNo) {
    if (entry == nullptr)
        return nullptr;
    for (const RegArea &area : entry->Areas) {
        if (area.RangeLow <= regNo && regNo <= area.RangeHigh)
            return &area;
    }
    return nullptr;
}
