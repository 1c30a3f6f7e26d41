/*
 * Builds register maps in memory for tests through chained calls. Entry appends to one of four
 * vectors chosen by kind, then Publish points the map at the vectors' storage and refreshes its
 * counts. The returned EntryRef adds areas to that entry, finding it again by kind and index. The
 * map borrows the builder's storage, so the builder must outlive its use. Input that breaks a
 * limit aborts the test program with a message.
 */
#include "map_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace maptest {

namespace {

constexpr size_t kMaxEntriesPerList = 255; // the counts are one byte
constexpr char kDefaultRelReg = '4';

// Never returns, which is why ListOf needs no value after its default case.
[[noreturn]] void Refuse(const char *what) {
    std::fprintf(stderr, "map_builder: %s\n", what);
    std::abort();
}

// An empty vector's data() may be non-null, so an empty list is turned into a null pointer
// explicitly.
RegEntry *FirstOrNull(std::vector<RegEntry> &list) { return list.empty() ? nullptr : list.data(); }

} // namespace

// Like the setters after it, changes one field and returns the same object, so calls can be
// chained onto Range().
AreaSpec &AreaSpec::Type(uint8_t v) {
    area.AreaType = v;
    return *this;
}
AreaSpec &AreaSpec::Rel(char v) {
    area.RelReg = v;
    return *this;
}
AreaSpec &AreaSpec::Dword(uint8_t v) {
    area.dword = v;
    return *this;
}
AreaSpec &AreaSpec::BInW(uint8_t v) {
    area.BInW = v;
    return *this;
}
AreaSpec &AreaSpec::MultipleOf8(uint8_t v) {
    area.AddrIsMultipleOf8 = v;
    return *this;
}
AreaSpec &AreaSpec::Base(uint32_t v) {
    area.BaseAddr = v;
    return *this;
}

AreaSpec Range(uint32_t low, uint32_t high) {
    AreaSpec spec;
    spec.area.RelReg = kDefaultRelReg;
    spec.area.RangeLow = low;
    spec.area.RangeHigh = high;
    return spec;
}

EntryRef &EntryRef::Area(const AreaSpec &spec) {
    if (areas_ == kAreasPerEntry)
        Refuse("more than 30 areas in one entry");
    // The area is copied, so a temporary spec is fine. Slots fill in call order.
    Raw().Areas[areas_++] = spec.area;
    return *this;
}

// Looked up on each call because a later Entry of the same kind may move the vector. A reference
// obtained here should not be held across such a call.
RegEntry &EntryRef::Raw() { return builder_.EntryAt(kind_, index_); }

MapBuilder::MapBuilder(uint32_t mode) {
    map_.AddrCalcuMode = mode;
    map_.MaxSpacing = kDefaultMaxSpacing;
    memset(map_.MaxReadLen, kDefaultMaxReadLen, sizeof map_.MaxReadLen);
}

EntryRef MapBuilder::Entry(uint8_t kind, const char *name, uint8_t jinzhi, uint8_t bJinzhi) {
    std::vector<RegEntry> &list = ListOf(kind);
    // Checked before appending: a 256th entry would make the one-byte count wrap to 0.
    if (list.size() == kMaxEntriesPerList)
        Refuse("more than 255 entries in one list");
    RegEntry entry{};
    // The entry starts zeroed, so a shorter name ends in a zero byte. One of kEntryNameSize
    // characters or more fills the field without a terminator.
    memcpy(entry.Name, name, strnlen(name, kEntryNameSize));
    entry.Jinzhi = jinzhi;
    entry.BJinzhi = bJinzhi;
    list.push_back(entry);
    Publish();
    // The new entry is the last one, so its index is read after the append.
    return EntryRef(*this, kind, list.size() - 1);
}

// at() throws std::out_of_range for a bad index.
RegEntry &MapBuilder::EntryAt(uint8_t kind, size_t index) { return ListOf(kind).at(index); }

std::vector<RegEntry> &MapBuilder::ListOf(uint8_t kind) {
    switch (kind) {
    case 'W':
        return words_;
    case 'X':
        return bits_;
    case 'D':
        return dwords_;
    case 'B':
        return bytes_;
    default:
        Refuse("an entry kind other than W, X, D or B");
    }
}

// A list may move as it grows, so the map's pointers follow every append.
void MapBuilder::Publish() {
    map_.WordList = FirstOrNull(words_);
    map_.BitList = FirstOrNull(bits_);
    map_.DwordList = FirstOrNull(dwords_);
    map_.ByteList = FirstOrNull(bytes_);
    map_.WordCount = static_cast<uint8_t>(words_.size());
    map_.BitCount = static_cast<uint8_t>(bits_.size());
    map_.DwordCount = static_cast<uint8_t>(dwords_.size());
    map_.ByteCount = static_cast<uint8_t>(bytes_.size());
}

// Stores the map pointer without copying, so the map must stay alive while the connection uses it.
PlcConn Conn(RegMap *map, int32_t defaultStation) {
    PlcConn conn{};
    conn.DefaultStation = defaultStation;
    conn.Map = map;
    return conn;
}

TagAddr Tag(uint8_t kind, const char *name, uint32_t number, uint8_t bit, uint8_t station) {
    TagAddr tag{};
    tag.DataType = kind;
    tag.Station = station;
    tag.BitIndex = bit;
    tag.RegNo = number;
    // Copies at most the width of RegName; a name that fills it has no terminator.
    memcpy(tag.RegName, name, strnlen(name, sizeof tag.RegName));
    return tag;
}

std::string MbAddrHex(MbAddr addr) {
    // Eight bytes need 24 characters: seven of three with their space, then two digits and the
    // terminator. Each snprintf writes over the terminator left by the one before.
    char text[3 * sizeof(MbAddr)];
    for (int i = 0; i < 8; ++i)
        std::snprintf(text + 3 * i, 4, i == 7 ? "%02X" : "%02X ", MbAddrByte(addr, i));
    return text;
}

} // namespace maptest
