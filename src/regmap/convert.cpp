// Slot 4: a host tag address to the driver's 8-byte Modbus address. It reads
// the connection's own register map at every call, keeps nothing and
// allocates nothing.
#include <cstring>

#include "regmap/regmap.h"

namespace {

constexpr uint8_t kNoNameByte = 0xFF;
constexpr int kTagNameSize = sizeof(TagAddr::RegName);
constexpr int32_t kStationLimit = 256; // a station must stay below this
constexpr uint32_t kOffsetMask = 0xFFFFFFu;

// What the conversion computes besides the area's own bytes.
struct Target {
    uint8_t kind;
    uint8_t bit;
    uint32_t offset;
};

bool NameIsAbsent(const TagAddr &tag) {
    for (char c : tag.RegName) {
        if (static_cast<uint8_t>(c) != kNoNameByte)
            return false;
    }
    return true;
}

// The tag's name up to its first NUL, at most eight characters.
void CopyTagName(const TagAddr &tag, char (&name)[kTagNameSize + 1]) {
    const size_t len = strnlen(tag.RegName, kTagNameSize);
    memcpy(name, tag.RegName, len);
    name[len] = '\0';
}

int32_t ChooseStation(const PlcConn &conn, const TagAddr &tag) {
    if (tag.Station == 0 || tag.Station == 255)
        return conn.DefaultStation;
    return tag.Station;
}

uint32_t ScaledOffset(const RegArea &area, uint32_t r, uint32_t factor) { return area.BaseAddr + factor * r; }

uint32_t OffsetDirect(const RegArea &area, uint32_t r) { return ScaledOffset(area, r, area.dword == 1 ? 2 : 1); }

// Bit tags add the bit byte as it stands, 255 for a tag without one.
uint32_t OffsetByteNumbered(const RegArea &area, uint32_t r, const Target &t) {
    if (t.kind == MBKIND_WORD)
        return area.BaseAddr + r / 2;
    return ScaledOffset(area, r, 8) + t.bit;
}

// The one mode that may change the kind or the bit. Its last row leaves the
// base out; map files written for this mode count on that.
uint32_t OffsetMixed(const RegEntry &entry, const RegArea &area, uint32_t r, Target &t) {
    if (area.dword == 1)
        return ScaledOffset(area, r, 2);
    if (t.kind == MBKIND_WORD)
        return ScaledOffset(area, r, 1);
    if (t.kind == MBKIND_BIT && area.BInW == 1) {
        t.kind = MBKIND_WORD;
        return ScaledOffset(area, r, 1);
    }
    if (t.kind == MBKIND_BIT && area.BInW == 0 && entry.Jinzhi == 10) {
        if (entry.BJinzhi != 8)
            return ScaledOffset(area, r, 1);
        const uint32_t offset = ScaledOffset(area, r, 8) + t.bit;
        t.bit = 0;
        return offset;
    }
    return r;
}

uint32_t OffsetWordBits(const RegArea &area, uint32_t r, const Target &t) {
    if (t.bit == MB_NO_BIT)
        return OffsetDirect(area, r);
    return ScaledOffset(area, r, 16) + t.bit;
}

uint32_t ComputeOffset(uint32_t mode, const RegEntry &entry, const RegArea &area, uint32_t regNo, Target &t) {
    const uint32_t r = regNo - area.RangeLow;
    switch (mode) {
    case kModeDirect:
        return OffsetDirect(area, r);
    case kModeByteNumbered:
        return OffsetByteNumbered(area, r, t);
    case kModeMixed:
        return OffsetMixed(entry, area, r, t);
    case kModeWordBits:
        return OffsetWordBits(area, r, t);
    default:
        return regNo; // an unknown mode takes the number as the offset
    }
}

// An aligned bit wins over a double word when an area asks for both.
void ApplyAreaKind(const RegArea &area, Target &t) {
    if (area.dword == 2)
        t.kind = MBKIND_DWORD;
    if (area.AddrIsMultipleOf8 == 1)
        t.kind = MBKIND_ALIGNED_BIT;
}

MbAddr PackMbAddr(int32_t station, const RegArea &area, const Target &t) {
    const uint32_t offset = t.offset & kOffsetMask;
    return static_cast<MbAddr>(static_cast<uint8_t>(station)) << (8 * MBADDR_STATION) |
           static_cast<MbAddr>(t.kind) << (8 * MBADDR_KIND) |
           static_cast<MbAddr>(area.AreaType) << (8 * MBADDR_AREATYPE) |
           static_cast<MbAddr>(t.bit) << (8 * MBADDR_BIT) |
           static_cast<MbAddr>(static_cast<uint8_t>(area.RelReg)) << (8 * MBADDR_TABLE) |
           static_cast<MbAddr>(offset) << (8 * MBADDR_OFFSET);
}

} // namespace

extern "C" MbAddr MBRTU_CALL MB_ConvertAddr_new(PlcConn *conn, const TagAddr *tag) {
    if (conn == nullptr || tag == nullptr || NameIsAbsent(*tag) || tag->RegNo == MB_NO_REGNO)
        return MBADDR_NONE;
    char name[kTagNameSize + 1];
    CopyTagName(*tag, name);
    const int32_t station = ChooseStation(*conn, *tag);
    const RegMap *map = conn->Map;
    if (map == nullptr)
        return MBADDR_NONE;
    const RegEntry *entry = MB_FindRegEntry(map, tag->DataType, name);
    if (entry == nullptr || station >= kStationLimit)
        return MBADDR_NONE;
    const RegArea *area = MB_FindRegArea(entry, tag->RegNo);
    if (area == nullptr)
        return MBADDR_NONE;
    Target t{tag->DataType, tag->BitIndex, 0};
    t.offset = ComputeOffset(map->AddrCalcuMode, *entry, *area, tag->RegNo, t);
    ApplyAreaKind(*area, t);
    return PackMbAddr(station, *area, t);
}
