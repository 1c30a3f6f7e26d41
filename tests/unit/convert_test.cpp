// Tag address to MbAddr: the four address calculation modes, the kind
// changes of an area, the lookups beneath, and every cause of failure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "alloc_counter.h"
#include "map_builder.h"
#include "mbrtu/host.h"
#include "regmap/regmap.h"

using maptest::MapBuilder;
using maptest::MbAddrHex;
using maptest::Range;
using maptest::Tag;

namespace {

// Builds small register maps in memory, points a connection at each and compares the eight bytes a
// tag converts to with bytes written out by hand. Those bytes run station, kind, area type, bit,
// table, then a 24-bit offset with its low byte first; a failed conversion is eight 0xFF bytes.
// One table of cases gets a fresh map per row, the table of failures shares a single map, and the
// later tests pin the lookups, the separation of connections and the absence of allocations. A
// connection refers to its builder's map, so the builder has to outlive the conversions made
// through it.
constexpr const char *kNone = "FF FF FF FF FF FF FF FF";

// One map of a single entry, named and listed as the tag is, with one area.
struct ConvertCase {
    const char *what;
    // 0 to 3 each pick a formula; a value outside them, such as 7, passes the tag's number through
    // without range low or base.
    uint32_t mode;
    // Number base of the register number. In mode 2 a value of 16 drops the area's base address:
    // number 5 with base 100 stays 5.
    uint8_t jinzhi;
    // Number base of the bit. In mode 2 a value of 8 folds the bit into the offset, 1 * 8 + 7 =
    // 15, and clears the bit byte; with 10 the bit stays in its own byte.
    uint8_t bJinzhi;
    maptest::AreaSpec area;
    TagAddr tag;
    const char *expected;
};

// Gives the entry the tag's own name and puts it in the list of the tag's own type, so the lookup
// by name succeeds and the result hangs on mode, number bases and area alone. The connection's
// default station is 1, hence the leading 01 in the rows whose tag names no station.
std::string ConvertOne(const ConvertCase &c) {
    MapBuilder b(c.mode);
    // One byte longer than the tag's field and zeroed: a name of eight characters has no
    // terminator in the tag, and the copy needs one.
    char name[sizeof c.tag.RegName + 1] = {};
    memcpy(name, c.tag.RegName, sizeof c.tag.RegName);
    b.Entry(c.tag.DataType, name, c.jinzhi, c.bJinzhi).Area(c.area);
    PlcConn conn = maptest::Conn(b.Map());
    return MbAddrHex(MB_ConvertAddr_new(&conn, &c.tag));
}

// How some rows come about: mode 0 subtracts the range's low end and adds the base, 15 - 10 + 0x20
// = 0x25. Mode 1 halves a word number, 101 / 2 + 7 = 57 = 0x39, and counts eight bits per number,
// 2 * 8 + 5 = 0x15; with the bit left at 255 the same sum is 271 = 0x10F, bytes 0F 01. Mode 3
// counts sixteen bits per number, 10 * 16 + 3 = 0xA3. The wrapping row adds 21 to 0xFFFFFFF0,
// which leaves 5 in 32 bits.
const ConvertCase kConvertCases[] = {
    {"mode 0 word", 0, 10, 10, Range(0, 9999), Tag('W', "D", 100), "01 57 00 FF 34 64 00 00"},
    {"mode 0 dword 1 counts double", 0, 10, 10, Range(0, 9999).Dword(1).Base(0x1000), Tag('D', "D", 10),
     "01 44 00 FF 34 14 10 00"},
    {"mode 0 dword 2 makes kind 2", 0, 10, 10, Range(0, 9999).Dword(2).Base(0x1000), Tag('D', "D", 10),
     "01 02 00 FF 34 0A 10 00"},
    {"mode 0 range low, base and area type", 0, 10, 10, Range(10, 19).Base(0x20).Type(5), Tag('W', "D", 15),
     "01 57 05 FF 34 25 00 00"},
    {"mode 0 aligned bit", 0, 10, 10, Range(0, 9999).Rel('0').MultipleOf8(1), Tag('X', "Y", 20),
     "01 01 00 FF 30 14 00 00"},
    {"mode 0 aligned bit wins over dword 2", 0, 10, 10, Range(0, 9999).Rel('0').MultipleOf8(1).Dword(2),
     Tag('X', "Y", 20), "01 01 00 FF 30 14 00 00"},
    {"mode 1 word halves the number", 1, 10, 10, Range(0, 9999), Tag('W', "D", 100), "01 57 00 FF 34 32 00 00"},
    {"mode 1 word drops the remainder", 1, 10, 10, Range(0, 9999).Base(7), Tag('W', "D", 101),
     "01 57 00 FF 34 39 00 00"},
    {"mode 1 bit, eight per number", 1, 10, 10, Range(0, 9999).Rel('1'), Tag('X', "M", 2, 5),
     "01 58 00 05 31 15 00 00"},
    {"mode 1 bit without a bit adds 255", 1, 10, 10, Range(0, 9999).Rel('1'), Tag('X', "M", 2),
     "01 58 00 FF 31 0F 01 00"},
    {"mode 2 dword 1 counts double", 2, 10, 10, Range(0, 9999).Dword(1).Base(0x10), Tag('X', "M", 5),
     "01 58 00 FF 34 1A 00 00"},
    {"mode 2 word", 2, 10, 10, Range(0, 9999).Base(100), Tag('W', "D", 5), "01 57 00 FF 34 69 00 00"},
    {"mode 2 BInW 1 makes a bit in a word", 2, 10, 10, Range(0, 9999).Rel('3').BInW(1), Tag('X', "M", 5, 7),
     "01 57 00 07 33 05 00 00"},
    {"mode 2 octal bits, eight per number", 2, 10, 8, Range(0, 9999).Rel('1'), Tag('X', "M", 1, 7),
     "01 58 00 00 31 0F 00 00"},
    {"mode 2 decimal bits, one per number", 2, 10, 10, Range(0, 9999).Base(100), Tag('X', "M", 5, 3),
     "01 58 00 03 34 69 00 00"},
    {"mode 2 byte tag leaves the base out", 2, 10, 10, Range(0, 9999).Base(100), Tag('B', "V", 5),
     "01 42 00 FF 34 05 00 00"},
    {"mode 2 dword tag leaves the base out", 2, 10, 10, Range(0, 9999).Base(100), Tag('D', "V", 5),
     "01 44 00 FF 34 05 00 00"},
    {"mode 2 BInW 2 leaves the base out", 2, 10, 10, Range(0, 9999).Base(100).BInW(2), Tag('X', "M", 5),
     "01 58 00 FF 34 05 00 00"},
    {"mode 2 hexadecimal numbers leave the base out", 2, 16, 10, Range(0, 9999).Base(100), Tag('X', "M", 5),
     "01 58 00 FF 34 05 00 00"},
    {"mode 3 bit, sixteen per number", 3, 10, 10, Range(0, 9999).Rel('0'), Tag('X', "M", 10, 3),
     "01 58 00 03 30 A3 00 00"},
    {"mode 3 bit index 87 follows the formula", 3, 10, 10, Range(0, 9999).Rel('0'), Tag('X', "M", 10, 87),
     "01 58 00 57 30 F7 00 00"},
    {"mode 3 word with dword 1", 3, 10, 10, Range(0, 9999).Dword(1).Base(0x1000), Tag('W', "D", 10),
     "01 57 00 FF 34 14 10 00"},
    {"mode 3 word", 3, 10, 10, Range(0, 9999).Base(0x1000), Tag('W', "D", 10), "01 57 00 FF 34 0A 10 00"},
    {"unknown mode takes the number itself", 7, 10, 10, Range(10, 9999).Base(50), Tag('W', "D", 100),
     "01 57 00 FF 34 64 00 00"},
    {"offset keeps its low 24 bits", 0, 10, 10, Range(0, 9999).Base(0x1000000), Tag('W', "D", 5),
     "01 57 00 FF 34 05 00 00"},
    {"32-bit sum wraps", 3, 10, 10, Range(0, 9999).Base(0xFFFFFFF0u), Tag('X', "M", 1, 5), "01 58 00 05 34 05 00 00"},
    {"ranges compare unsigned", 0, 10, 10, Range(0x80000000u, 0xFFFFFFFEu), Tag('W', "D", 0x80000005u),
     "01 57 00 FF 34 05 00 00"},
    {"number 0 lands on the first empty slot", 0, 10, 10, Range(10, 99), Tag('W', "D", 0), "01 57 00 FF 00 00 00 00"},
    {"explicit station", 0, 10, 10, Range(0, 9999), Tag('W', "D", 100, 0xFF, 3), "03 57 00 FF 34 64 00 00"},
    {"station 254 is explicit", 0, 10, 10, Range(0, 9999), Tag('W', "D", 100, 0xFF, 254), "FE 57 00 FF 34 64 00 00"},
    {"station 255 takes the default", 0, 10, 10, Range(0, 9999), Tag('W', "D", 100, 0xFF, 255),
     "01 57 00 FF 34 64 00 00"},
};

TEST(ConvertAddr, ModesKindsAndStationsGiveTheStatedBytes) {
    for (const ConvertCase &c : kConvertCases)
        EXPECT_EQ(ConvertOne(c), c.expected) << c.what;
}

// Checks the number itself, not its printed bytes: the table strings list the lowest byte first,
// so 01 57 00 FF 34 64 00 00 has to read 0x00006434FF005701 as an integer.
TEST(ConvertAddr, ByteZeroIsTheLeastSignificant) {
    MapBuilder b;
    b.Entry('W', "D").Area(Range(0, 9999));
    PlcConn conn = maptest::Conn(b.Map());
    const TagAddr tag = Tag('W', "D", 100);
    const MbAddr addr = MB_ConvertAddr_new(&conn, &tag);
    EXPECT_EQ(addr, UINT64_C(0x00006434FF005701));
    EXPECT_EQ(static_cast<uint32_t>(addr), 0xFF005701u); // the half PLC_ReadWrite gets first
}

// A map in which each failing tag below would convert but for its one fault:
// an entry carries the all-0xFF name, D holds every number including the
// "none" value, X holds M only, the byte list is empty.
struct FailureMap {
    MapBuilder b;
    FailureMap() {
        // The range reaches 0xFFFFFFFF so that a tag with that number cannot fail for want of an
        // area; only the check for the reserved value can refuse it.
        b.Entry('W', "D").Area(Range(0, 0xFFFFFFFFu));
        b.Entry('W', "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF").Area(Range(0, 9999));
        // Leaves a gap from 100 to 199, where 150 falls, and ends at 299, so 300 lies above it.
        // Number 0 would be no use as a miss, since an empty area slot holds it.
        b.Entry('W', "R").Area(Range(0, 99)).Area(Range(200, 299));
        b.Entry('X', "M").Area(Range(0, 9999));
    }
};

// Starts from a tag that converts and overwrites only the name. The failure map has an entry with
// these same bytes that covers number 1, so the refusal has to come from the name being reserved,
// not from a lookup that finds nothing.
TagAddr NamelessTag() {
    TagAddr tag = Tag('W', "D", 1);
    memset(tag.RegName, 0xFF, sizeof tag.RegName);
    return tag;
}

struct FailureCase {
    const char *what;
    TagAddr tag;
    // Wider than the station byte of an address, so that 256, the first value that does not fit,
    // can be given.
    int32_t defaultStation;
    bool withMap;
};

const FailureCase kFailureCases[] = {
    {"name of eight 0xFF bytes", NamelessTag(), 1, true},
    {"register number 0xFFFFFFFF", Tag('W', "D", 0xFFFFFFFFu), 1, true},
    {"no register map", Tag('W', "D", 1), 1, false},
    {"kind 2 has no list", Tag(MBKIND_DWORD, "D", 1), 1, true},
    {"kind 1 has no list", Tag(MBKIND_ALIGNED_BIT, "D", 1), 1, true},
    {"empty byte list", Tag('B', "D", 1), 1, true},
    {"unknown name", Tag('W', "Q", 1), 1, true},
    {"name only in another list", Tag('W', "M", 1), 1, true},
    {"name is case sensitive", Tag('W', "d", 1), 1, true},
    {"default station 256", Tag('W', "D", 1), 256, true},
    {"explicit station 255 takes default 256", Tag('W', "D", 1, 0xFF, 255), 256, true},
    {"number between two areas", Tag('W', "R", 150), 1, true},
    {"number above every area", Tag('W', "R", 300), 1, true},
};

TEST(ConvertAddr, EachFailureCauseGivesAllOnes) {
    FailureMap fm;
    for (const FailureCase &c : kFailureCases) {
        PlcConn conn = maptest::Conn(c.withMap ? fm.b.Map() : nullptr, c.defaultStation);
        EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&conn, &c.tag)), kNone) << c.what;
    }
    // Connection and tag are both good here, so each of the two calls below has a single null as
    // its fault.
    PlcConn conn = maptest::Conn(fm.b.Map());
    const TagAddr tag = Tag('W', "D", 1);
    EXPECT_EQ(MB_ConvertAddr_new(nullptr, &tag), MBADDR_NONE);
    EXPECT_EQ(MB_ConvertAddr_new(&conn, nullptr), MBADDR_NONE);
}

// The default is looked at only when the tag leaves its station open. Station 3 in the tag
// therefore converts, while the same default of 256 fails a tag without a station in the table
// above.
TEST(ConvertAddr, ExplicitStationConvertsWhereTheDefaultIsOutOfRange) {
    FailureMap fm;
    PlcConn conn = maptest::Conn(fm.b.Map(), 256);
    const TagAddr station3 = Tag('W', "D", 100, 0xFF, 3);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&conn, &station3)), "03 57 00 FF 34 64 00 00");
}

// The search stops at the first equal name and does not go on when that entry has no area for the
// number. 100 lies outside 0 to 9 and fails, although the second entry covers it; 5 gives offset
// 5, not 1005.
TEST(ConvertAddr, FirstOfTwoEqualNamesAlwaysWins) {
    MapBuilder b;
    b.Entry('W', "D").Area(Range(0, 9));
    b.Entry('W', "D").Area(Range(0, 9999).Base(1000));
    PlcConn conn = maptest::Conn(b.Map());
    const TagAddr inFirst = Tag('W', "D", 5);
    const TagAddr onlyInSecond = Tag('W', "D", 100);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&conn, &inFirst)), "01 57 00 FF 34 05 00 00");
    EXPECT_EQ(MB_ConvertAddr_new(&conn, &onlyInSecond), MBADDR_NONE);
}

// The name field of an entry is 20 bytes; a 20-character name has no
// terminator and the entry's number bases follow it directly.
TEST(FindRegEntry, TwentyCharacterNameComparesWithinItsField) {
    const char *full = "ABCDEFGHIJKLMNOPQRST";
    MapBuilder b;
    b.Entry('W', full);
    // Its name is the start of the full one. It must be found as the second entry, so a match on
    // the leading letters alone is not enough.
    b.Entry('W', "ABCDEFGH");
    const RegMap *map = b.Map();
    EXPECT_EQ(MB_FindRegEntry(map, 'W', full), &b.EntryAt('W', 0));
    EXPECT_EQ(MB_FindRegEntry(map, 'W', "ABCDEFGHIJKLMNOPQRS"), nullptr);
    EXPECT_EQ(MB_FindRegEntry(map, 'W', "ABCDEFGHIJKLMNOPQRST\n"), nullptr); // \n is Jinzhi 10
    EXPECT_EQ(MB_FindRegEntry(map, 'W', "ABCDEFGH"), &b.EntryAt('W', 1));
    EXPECT_EQ(MB_FindRegEntry(map, 'W', "ABCDEFG"), nullptr);
    EXPECT_EQ(MB_FindRegEntry(map, 'W', ""), nullptr);
    EXPECT_EQ(MB_FindRegEntry(map, 'W', nullptr), nullptr);
    EXPECT_EQ(MB_FindRegEntry(nullptr, 'W', "ABCDEFGH"), nullptr);
}

TEST(FindRegEntry, EmptyListWithNullPointerFindsNothing) {
    MapBuilder b;
    b.Entry('W', "D");
    RegMap *map = b.Map();
    // The next lookup is meant to meet a null list pointer; if the builder had set one, the test
    // would prove nothing.
    ASSERT_EQ(map->BitList, nullptr);
    EXPECT_EQ(MB_FindRegEntry(map, 'X', "D"), nullptr);
    // This list does contain D, so only the count of 0 can keep the name from being found.
    map->BitList = map->WordList; // a stale pointer behind a count of 0
    EXPECT_EQ(MB_FindRegEntry(map, 'X', "D"), nullptr);
}

// The areas overlap on purpose: 15 lies in the first two and the earlier one wins, 21 lies in the
// second only. An unfilled slot is all zeros, a range from 0 to 0, and so it holds number 0 and
// nothing else; 41 finds no slot at all.
TEST(FindRegArea, FirstHoldingAreaInOrderAndNoneWithoutEntry) {
    MapBuilder b;
    b.Entry('W', "D").Area(Range(10, 20)).Area(Range(15, 30)).Area(Range(40, 40));
    const RegEntry &e = b.EntryAt('W', 0);
    EXPECT_EQ(MB_FindRegArea(&e, 15), &e.Areas[0]);
    EXPECT_EQ(MB_FindRegArea(&e, 21), &e.Areas[1]);
    EXPECT_EQ(MB_FindRegArea(&e, 40), &e.Areas[2]);
    EXPECT_EQ(MB_FindRegArea(&e, 0), &e.Areas[3]); // the first empty slot
    EXPECT_EQ(MB_FindRegArea(&e, 41), nullptr);
    EXPECT_EQ(MB_FindRegArea(nullptr, 15), nullptr);
}

// A tag's name fills its eight bytes without a terminator; the tag record
// ends there, so a read past the name leaves the allocation (ASan sees it).
TEST(ConvertAddr, EightCharacterTagNameWithoutTerminator) {
    MapBuilder b;
    b.Entry('W', "ABCDEFGH").Area(Range(0, 9999));
    // Shares all eight letters and adds one more. Its base of 1 would turn the offset 07 into 08
    // if it were taken instead.
    b.Entry('W', "ABCDEFGHI").Area(Range(0, 9999).Base(1));
    PlcConn conn = maptest::Conn(b.Map());
    auto tag = std::make_unique<TagAddr>(Tag('W', "ABCDEFGH", 7));
    // Makes sure the name really occupies the whole field, without which the missing terminator
    // would go untested.
    ASSERT_EQ(memcmp(tag->RegName, "ABCDEFGH", 8), 0);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&conn, tag.get())), "01 57 00 FF 34 07 00 00");
}

// The calls go a, b, b, a, so a mode or an entry kept from an earlier call would show up. The same
// tag gives 100 = 0x64 in mode 0 and 100 / 2 = 0x32 in mode 1, each with its own connection's
// station.
TEST(ConvertAddr, ConnectionsConvertByTheirOwnModeInAnyOrder) {
    auto direct = std::make_unique<MapBuilder>(0);
    auto byteNumbered = std::make_unique<MapBuilder>(1);
    direct->Entry('W', "D").Area(Range(0, 9999));
    byteNumbered->Entry('W', "D").Area(Range(0, 9999));
    PlcConn a = maptest::Conn(direct->Map());
    PlcConn b = maptest::Conn(byteNumbered->Map(), 2);
    const TagAddr tag = Tag('W', "D", 100);
    const char *fromA = "01 57 00 FF 34 64 00 00";
    const char *fromB = "02 57 00 FF 34 32 00 00";

    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&a, &tag)), fromA);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&b, &tag)), fromB);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&b, &tag)), fromB);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&a, &tag)), fromA);

    a.Map = nullptr; // as the connection's release leaves it
    // Destroyed only after a has let go of the map; b has to go on converting from its own.
    direct.reset();
    EXPECT_EQ(MB_ConvertAddr_new(&a, &tag), MBADDR_NONE);
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&b, &tag)), fromB);

    byteNumbered->Map()->AddrCalcuMode = 0; // the mode is read at each call
    EXPECT_EQ(MbAddrHex(MB_ConvertAddr_new(&b, &tag)), "02 57 00 FF 34 64 00 00");
}

TEST(ConvertAddr, AllocatesNothing) {
    if (!alloc::MallocCounted())
        GTEST_LOG_(INFO) << "malloc is not interposed in this build; counting operator new only";
    FailureMap fm;
    PlcConn conn = maptest::Conn(fm.b.Map());
    const TagAddr good = Tag('W', "R", 250);
    const TagAddr bad = Tag('W', "R", 150);
    // Results are stored and examined after the second snapshot, so that whatever the test macros
    // allocate stays out of the count.
    MbAddr results[2] = {};

    const alloc::Snapshot before;
    // Number 250 succeeds in the second area, 250 - 200 = 50, and 150 falls in the gap, so both
    // the successful and the failing path are measured.
    results[0] = MB_ConvertAddr_new(&conn, &good);
    results[1] = MB_ConvertAddr_new(&conn, &bad);
    const alloc::Snapshot after;

    EXPECT_EQ(after.Since(before), 0u);
    EXPECT_EQ(MbAddrOffset(results[0]), 50u);
    EXPECT_EQ(results[1], MBADDR_NONE);
}

} // namespace
