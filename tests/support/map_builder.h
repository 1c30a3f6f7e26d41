// An in-memory register map for tests, stated in a few lines:
//
//   maptest::MapBuilder b(2);                               // AddrCalcuMode 2
//   b.Entry('X', "M", 10, 8)                                // bit list, Jinzhi 10, BJinzhi 8
//       .Area(maptest::Range(0, 9999).Rel('1'))
//       .Area(maptest::Range(10000, 19999).Rel('0').Base(0x100).Type(3));
//   PlcConn conn = maptest::Conn(b.Map());
//   MbAddr a = MB_ConvertAddr_new(&conn, &maptest::Tag('X', "M", 1, 7));
//   EXPECT_EQ(maptest::MbAddrHex(a), "01 58 00 00 31 0F 00 00");
//
// The builder owns the entry arrays; the RegMap it yields stays valid, with
// pointers and counts up to date, until the builder is destroyed. An empty
// list has a null pointer and a count of 0, as after a load that found none.
// The map's other fields start as a loaded map's do (MaxSpacing 5, every
// MaxReadLen 127); set them through Map() when a test needs others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mbrtu/host.h"
#include "regmap/regmap.h"

namespace maptest {

// One area, by chained setters. Starts as table code '4', type 0, base 0,
// no dword, BInW or AddrIsMultipleOf8.
struct AreaSpec {
    RegArea area{};
    AreaSpec &Type(uint8_t v);
    AreaSpec &Rel(char v);
    AreaSpec &Dword(uint8_t v);
    AreaSpec &BInW(uint8_t v);
    AreaSpec &MultipleOf8(uint8_t v);
    AreaSpec &Base(uint32_t v);
};

// An area holding low..high (inclusive).
AreaSpec Range(uint32_t low, uint32_t high);

class MapBuilder;

// A handle on one entry of a builder; adds areas in file order.
class EntryRef {
public:
    EntryRef(MapBuilder &builder, uint8_t kind, size_t index) : builder_(builder), kind_(kind), index_(index) {}
    EntryRef &Area(const AreaSpec &spec);
    RegEntry &Raw(); // for what the setters do not cover

private:
    MapBuilder &builder_;
    uint8_t kind_;
    size_t index_;
    int areas_ = 0;
};

class MapBuilder {
public:
    explicit MapBuilder(uint32_t mode = 0);
    MapBuilder(const MapBuilder &) = delete;
    MapBuilder &operator=(const MapBuilder &) = delete;

    // Appends an entry to the list of `kind` ('W', 'X', 'D' or 'B'). The name
    // is copied into the 20-byte field; one of 20 characters fills it without
    // a terminator. Aborts beyond 255 entries in a list or on another kind.
    EntryRef Entry(uint8_t kind, const char *name, uint8_t jinzhi = 10, uint8_t bJinzhi = 10);

    RegEntry &EntryAt(uint8_t kind, size_t index);
    RegMap *Map() { return &map_; }

private:
    std::vector<RegEntry> &ListOf(uint8_t kind);
    void Publish();

    RegMap map_{};
    std::vector<RegEntry> words_, bits_, dwords_, bytes_;
};

// A connection record that holds `map` and a DefaultStation; nothing else set.
PlcConn Conn(RegMap *map, int32_t defaultStation = 1);

// A tag of `kind` ('X', 'B', 'W', 'D' or 2): the name is copied up to 8
// bytes and NUL-padded; bit 0xFF and station 0 mean none.
TagAddr Tag(uint8_t kind, const char *name, uint32_t number, uint8_t bit = 0xFF, uint8_t station = 0);

// "01 57 00 FF 34 64 00 00": the eight MbAddr bytes, byte 0 first.
std::string MbAddrHex(MbAddr addr);

} // namespace maptest
