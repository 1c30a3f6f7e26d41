// The register map loader over files on disk: which plc element is chosen,
// what its attributes and lists leave in the RegMap, and the load's result.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "regmap/loader.h"
#include "temp_dir.h"

namespace {

// The type most cases ask for; a plc element with another plctype stands for one to be passed
// over.
constexpr char kType[] = "T";

// A RegMap as PLC_Init hands it to the loader, read from a file holding
// `text`, or from a file that does not exist when there is no text.
class LoadedMap {
public:
    LoadedMap(const std::optional<std::string> &text, const char *plcType) {
        // Zeroed memory gives null list pointers and zero counts, so the destructor can free the
        // lists even when the load stopped early.
        map_ = static_cast<RegMap *>(std::calloc(1, sizeof(RegMap)));
        // The preset must be in place before the load, since the loader leaves it alone when the
        // file gives no usable value: MaxReadLen="256" has a low byte of 0, and the slots stay at
        // 127. MaxSpacing gets no preset, so it is still 0 when the file cannot be read.
        std::memset(map_->MaxReadLen, kDefaultMaxReadLen, kMaxReadLenSlots);
        // The copy has no bound, so a case's type must fit the field with its terminator; the
        // longest one used here has 127 characters.
        std::strcpy(map_->PlcType, plcType);
        // Without text the path points into the fresh directory at a file nobody wrote, so the
        // missing file is certain whatever else is on the disk.
        const std::string path =
            text.has_value() ? dir_.Write(MBRTU_MAP_FILE_NAME, *text) : (dir_.Path() / MBRTU_MAP_FILE_NAME).string();
        std::strcpy(map_->MapPath, path.c_str());
        result_ = MB_LoadRegMap(map_);
    }
    // The lists go first, because the pointers to them live in the map that is freed next.
    ~LoadedMap() {
        MB_FreeRegLists(map_);
        std::free(map_);
    }
    // A copy would hold the same map_ and free it a second time.
    LoadedMap(const LoadedMap &) = delete;
    LoadedMap &operator=(const LoadedMap &) = delete;

    int32_t Result() const { return result_; }
    const RegMap &Map() const { return *map_; }

private:
    // Declared first, so the directory exists before the constructor body writes into it and is
    // removed only after the destructor body has run.
    testfs::TempDir dir_;
    RegMap *map_ = nullptr;
    int32_t result_ = 0;
};

// Every MaxReadLen slot holds `value`.
bool AllReadLens(const RegMap &map, uint8_t value) {
    for (uint8_t slot : map.MaxReadLen) {
        if (slot != value) {
            return false;
        }
    }
    return true;
}

// A name of full length has no terminator, so the search for its end is bounded by the field size.
std::string Name(const RegEntry &entry) { return std::string(entry.Name, strnlen(entry.Name, kEntryNameSize)); }

// Fragments the cases are made of.
const std::string kArea = R"(<Area RelReg="4" Range="0 9999"/>)";
std::string Res(const std::string &reg, const std::string &areas = kArea) {
    return "<res Reg=\"" + reg + "\" Jinzhi=\"d\">" + areas + "</res>";
}
// ResCount is written as the first attribute because the loader takes it only in that place. An
// empty count leaves the attribute out, and the list then uses the running count of the element
// before it: after a bitaddr with 2, a wordaddr without ResCount gets a count of 2 though it holds
// one res.
std::string List(const std::string &name, const std::string &count, const std::string &children) {
    return "<" + name + (count.empty() ? "" : " ResCount=\"" + count + "\"") + ">" + children + "</" + name + ">";
}
// The default content of a plc, giving the counts {1, 0, 0, 0} seen in many cases. It has to stand
// below kArea and above kLoadCases, since these objects are initialised in the order they are
// written.
const std::string kWordList = List("wordaddr", "1", Res("D"));
std::string Plc(const std::string &attrs, const std::string &children = kWordList) {
    return "<plc " + attrs + ">" + children + "</plc>";
}
std::string Root(const std::string &children) { return "<?xml version=\"1.0\"?>\n<root>" + children + "</root>\n"; }
std::string Repeat(const std::string &item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += item;
    }
    return out;
}
// The names carry the index, so a case can tell which entry landed where. With ResCount="300" the
// 8-bit count keeps 300 - 256 = 44, the last kept entry is R43, and yet the 300th res still
// decides the result of the load.
std::string NumberedRes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += Res("R" + std::to_string(i));
    }
    return out;
}

// The defaults describe a file that was parsed but yielded no list, so a bare {0} means result 0,
// mode 0, block length 127, spacing 5 and four empty lists. Cases where the file cannot be read
// spell out spacing 0, because the default of 5 is not applied there.
struct Expect {
    // The last read decides, not the worst one: an overfull list followed by a good one gives 1,
    // the other order gives 0. Within a list it is the same for entries: a res without areas gives
    // 0 at the end and does no harm before a res that has some.
    int32_t result;
    uint32_t mode = 0;
    uint8_t readLen = kDefaultMaxReadLen; // in every slot
    uint8_t spacing = kDefaultMaxSpacing;
    // Counts can be non-zero with result 0: an overfull list of two still leaves a count of 2 and
    // its first two entries.
    std::array<uint8_t, 4> counts = {0, 0, 0, 0}; // word, bit, double word, byte
    // For what the plain fields cannot say, such as names and areas of single entries; it runs
    // while the map is still loaded.
    std::function<void(const RegMap &)> more = nullptr;
};

struct LoadCase {
    const char *what;
    // No value means no file at all, while an empty string means a file of zero length.
    std::optional<std::string> text;
    const char *plcType;
    Expect expect;
};

// The longest type that still matches; one more character and the plctype matches nothing. The
// cases keep its c_str() pointer, so the string must be built before them and live as long.
const std::string kType127(127, 't');

// The elements before the matching plc count as well: their numbers stay in the map unless the
// matching one sets its own, so mode 2 and length 64 from type A survive in a map of type T, while
// a plc after the match changes nothing. Numbers are cut to a few characters before they are read:
// the first 10 of "00000000023" give 2, the first 8 of "000000642" give 64, and the first 8 of "
// +001234" give 123, blanks and sign included.
const LoadCase kLoadCases[] = {
    // Choosing the plc element, and the numeric attributes of those before it.
    {"one plc of the type, one list", Root(Plc(R"(plctype="T")")), kType, {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"earlier plc of another type leaves its mode and block length",
     Root(Plc(R"(plctype="A" AddrCalcuMode="2" MaxReadLen="64")") + Plc(R"(plctype="T")")), kType,
     {1, 2, 64, 5, {1, 0, 0, 0}}},
    {"a later plc is not looked at", Root(Plc(R"(plctype="T")") + Plc(R"(plctype="A" AddrCalcuMode="2" MaxReadLen="64")")),
     kType, {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"the matching plc's own values win",
     Root(Plc(R"(plctype="A" AddrCalcuMode="2" MaxReadLen="64" MaxSpacing="9")") +
          Plc(R"(AddrCalcuMode="3" plctype="T" MaxReadLen="100")")),
     kType, {1, 3, 100, 9, {1, 0, 0, 0}}},
    {"no plc of the type", Root(Plc(R"(plctype="A" AddrCalcuMode="1")")), kType, {0, 1, 127, 5}},
    {"PLC is a keyword of its own, not plc", Root("<PLC plctype=\"T\">" + kWordList + "</PLC>"), kType, {0}},
    {"plc in other letter case", Root("<Plc plctype=\"T\">" + kWordList + "</Plc>"), kType, {0}},
    {"plcType is not plctype", Root(Plc(R"(plcType="T")")), kType, {0}},
    {"a plc without plctype has the empty type", Root(Plc(R"(AddrCalcuMode="1")")), "", {1, 1, 127, 5, {1, 0, 0, 0}}},
    {"the later of two plctype attributes wins", Root(Plc(R"(plctype="T" plctype="X")") + Plc(R"(plctype="T")")),
     kType, {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"type names compare case-sensitively", Root(Plc(R"(plctype="t")")), kType, {0}},
    {"a type of 127 characters matches", Root(Plc("plctype=\"" + kType127 + "\"")), kType127.c_str(),
     {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"a plctype of 128 characters matches nothing", Root(Plc("plctype=\"" + kType127 + "t\"")), kType127.c_str(),
     {0}},
    {"children of the root other than plc are passed over",
     Root("<plcdesc plctype=\"T\"/>" + Plc(R"(plctype="T" AddrCalcuMode="1")")), kType,
     {1, 1, 127, 5, {1, 0, 0, 0}}},

    // The plc element's numbers.
    {"MaxSpacing 0 becomes 5", Root(Plc(R"(plctype="T" MaxSpacing="0")")), kType, {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"MaxSpacing 256 keeps 0 and becomes 5", Root(Plc(R"(plctype="T" MaxSpacing="256")")), kType,
     {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"MaxSpacing 12", Root(Plc(R"(plctype="T" MaxSpacing="12")")), kType, {1, 0, 127, 12, {1, 0, 0, 0}}},
    {"MaxReadLen keeps its low 8 bits", Root(Plc(R"(plctype="T" MaxReadLen="300")")), kType,
     {1, 0, 44, 5, {1, 0, 0, 0}}},
    {"MaxReadLen 256 would be 0: the preset stays", Root(Plc(R"(plctype="T" MaxReadLen="256")")), kType,
     {1, 0, 127, 5, {1, 0, 0, 0}}},
    {"MaxReadLen 0 leaves an earlier plc's value",
     Root(Plc(R"(plctype="A" MaxReadLen="64")") + Plc(R"(plctype="T" MaxReadLen="0")")), kType,
     {1, 0, 64, 5, {1, 0, 0, 0}}},
    {"AddrCalcuMode counts from its first 10 characters", Root(Plc(R"(plctype="T" AddrCalcuMode="00000000023")")),
     kType, {1, 2, 127, 5, {1, 0, 0, 0}}},
    {"MaxReadLen and MaxSpacing from their first 8",
     Root(Plc(R"(plctype="T" MaxReadLen="000000642" MaxSpacing="  +001234")")), kType, {1, 0, 64, 123, {1, 0, 0, 0}}},
    {"the later of two AddrCalcuMode attributes wins", Root(Plc(R"(plctype="T" AddrCalcuMode="1" AddrCalcuMode="3")")),
     kType, {1, 3, 127, 5, {1, 0, 0, 0}}},

    // The lists: running count, overfull lists, the last read deciding.
    {"two res in a list of two", Root(Plc(R"(plctype="T")", List("wordaddr", "2", Res("D") + Res("R")))), kType,
     {1, 0, 127, 5, {2, 0, 0, 0}, [](const RegMap &m) {
          // Entries are stored in the order of the file.
          EXPECT_EQ(Name(m.WordList[0]), "D");
          EXPECT_EQ(Name(m.WordList[1]), "R");
      }}},
    {"three res in a list of two: overfull",
     Root(Plc(R"(plctype="T")", List("wordaddr", "2", Res("D") + Res("R") + Res("Z")))), kType,
     {0, 0, 127, 5, {2, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(Name(m.WordList[1]), "R"); }}},
    {"an overfull list followed by a good one gives 1",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D") + Res("R")) + List("bitaddr", "1", Res("M")))), kType,
     {1, 0, 127, 5, {1, 1, 0, 0}}},
    {"a good list followed by an overfull one gives 0",
     Root(Plc(R"(plctype="T")", List("bitaddr", "1", Res("M")) + List("wordaddr", "1", Res("D") + Res("R")))), kType,
     {0, 0, 127, 5, {1, 1, 0, 0}}},
    {"a child that is not res leaves its entry empty",
     Root(Plc(R"(plctype="T")", List("wordaddr", "3", Res("D") + "<note/>" + Res("R")))), kType,
     {1, 0, 127, 5, {3, 0, 0, 0}, [](const RegMap &m) {
          EXPECT_EQ(Name(m.WordList[0]), "D");
          // The note uses up index 1, so R lands in entry 2. A child that is not res is not
          // squeezed out, and its entry reads as empty.
          EXPECT_EQ(Name(m.WordList[1]), "");
          // Zero here shows that the skipped entry was cleared and does not hold leftovers of the
          // heap.
          EXPECT_EQ(m.WordList[1].Areas[0].RangeHigh, 0u);
          EXPECT_EQ(Name(m.WordList[2]), "R");
      }}},
    {"ResCount in second place, nothing before it", Root(Plc(R"(plctype="T")", "<wordaddr Size=\"1\" ResCount=\"1\">" +
                                                                               Res("D") + "</wordaddr>")),
     kType, {0}},
    {"a list without ResCount takes the running count of the one before",
     Root(Plc(R"(plctype="T")", List("bitaddr", "2", Res("M") + Res("X")) + List("wordaddr", "", Res("D")))), kType,
     {1, 0, 127, 5, {2, 2, 0, 0}}},
    {"any child's ResCount in first place sets the running count",
     Root(Plc(R"(plctype="T")", "<other ResCount=\"1\"/>" + List("byteaddr", "", Res("B")))), kType,
     {1, 0, 127, 5, {0, 0, 0, 1}}},
    {"ResCount 0 skips the list", Root(Plc(R"(plctype="T")", List("wordaddr", "0", Res("D")))), kType, {0}},
    {"a ResCount no heap can give leaves the list empty",
     Root(Plc(R"(plctype="T")", List("wordaddr", "4294967295", Res("D")))), kType, {0}},
    {"all four lists",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D")) + List("bitaddr", "2", Res("M") + Res("X")) +
                                    List("dwordaddr", "1", Res("L")) + List("byteaddr", "1", Res("B")))),
     kType, {1, 0, 127, 5, {1, 2, 1, 1}, [](const RegMap &m) {
          // Each list has its own array and its own count, and the second entry proves that the
          // bit list's count of 2 was used for it.
          EXPECT_EQ(Name(m.BitList[1]), "X");
          EXPECT_EQ(Name(m.DwordList[0]), "L");
          EXPECT_EQ(Name(m.ByteList[0]), "B");
      }}},
    {"a second wordaddr replaces the first",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D")) + List("wordaddr", "2", Res("R") + Res("S")))), kType,
     {1, 0, 127, 5, {2, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(Name(m.WordList[0]), "R"); }}},
    // The entries past the 8-bit count are read for the result but not kept:
    // no lookup reaches them.
    {"ResCount 300 reads 300 entries, the count keeps 44",
     Root(Plc(R"(plctype="T")", List("wordaddr", "300", NumberedRes(300)))), kType,
     {1, 0, 127, 5, {44, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(Name(m.WordList[43]), "R43"); }}},
    {"ResCount 300 and a 301st res: the read gives 0",
     Root(Plc(R"(plctype="T")", List("wordaddr", "300", NumberedRes(301)))), kType, {0, 0, 127, 5, {44, 0, 0, 0}}},
    {"ResCount 300 whose 300th res has no Area: the read gives 0",
     Root(Plc(R"(plctype="T")", List("wordaddr", "300", NumberedRes(299) + "<res Reg=\"Z\"/>"))), kType,
     {0, 0, 127, 5, {44, 0, 0, 0}}},
    {"ResCount 300 whose 300th res has 31 areas: the read gives 0",
     Root(Plc(R"(plctype="T")", List("wordaddr", "300", NumberedRes(299) + Res("Z", Repeat(kArea, 31))))), kType,
     {0, 0, 127, 5, {44, 0, 0, 0}}},
    {"ResCount 300 whose 300th res has 30 children, none an Area: the read gives 1",
     Root(Plc(R"(plctype="T")", List("wordaddr", "300", NumberedRes(299) + Res("Z", Repeat("<note/>", 30))))), kType,
     {1, 0, 127, 5, {44, 0, 0, 0}}},
    {"ResCount 65535 with two entries: the count keeps 255",
     Root(Plc(R"(plctype="T")", List("wordaddr", "65535", NumberedRes(2)))), kType,
     {1, 0, 127, 5, {255, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(Name(m.WordList[1]), "R1"); }}},
    {"list elements in other letter case are passed over",
     Root(Plc(R"(plctype="T")", List("WordAddr", "1", Res("D")))), kType, {0}},

    // Entries and their areas.
    {"30 areas are all stored", Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D", Repeat(kArea, 30))))), kType,
     {1, 0, 127, 5, {1, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(m.WordList[0].Areas[29].RangeHigh, 9999u); }}},
    {"31 areas: the entry's read gives 0, nothing past the 30th",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D", Repeat(kArea, 31))))), kType,
     {0, 0, 127, 5, {1, 0, 0, 0}, [](const RegMap &m) { EXPECT_EQ(m.WordList[0].Areas[29].RangeHigh, 9999u); }}},
    {"a child of res that is not Area leaves its area empty but counts",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D", "<note/>" + kArea)))), kType,
     {1, 0, 127, 5, {1, 0, 0, 0}, [](const RegMap &m) {
          // As with entries, the unknown child takes area 0 and stays zeroed, and the real Area
          // goes to index 1.
          EXPECT_EQ(m.WordList[0].Areas[0].RelReg, '\0');
          EXPECT_EQ(m.WordList[0].Areas[1].RelReg, '4');
      }}},
    {"a res without areas last in its list", Root(Plc(R"(plctype="T")", List("wordaddr", "2", Res("D") + "<res Reg=\"R\"/>"))),
     kType, {0, 0, 127, 5, {2, 0, 0, 0}}},
    {"a res without areas followed by one with areas",
     Root(Plc(R"(plctype="T")", List("wordaddr", "2", "<res Reg=\"R\"/>" + Res("D")))), kType,
     {1, 0, 127, 5, {2, 0, 0, 0}}},
    {"a list without children", Root(Plc(R"(plctype="T")", List("wordaddr", "1", ""))), kType,
     {0, 0, 127, 5, {1, 0, 0, 0}}},
    {"Reg keeps 20 characters without spilling into the radix fields",
     Root(Plc(R"(plctype="T")", List("wordaddr", "1",
                                     "<res Jinzhi=\"h\" Reg=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" BJinzhi=\"o\">" + kArea +
                                         "</res>"))),
     kType, {1, 0, 127, 5, {1, 0, 0, 0}, [](const RegMap &m) {
          // The 26 letters are cut after T, the 20th, which fills the field without a terminator;
          // the string is therefore built with an explicit length.
          EXPECT_EQ(std::string(m.WordList[0].Name, kEntryNameSize), "ABCDEFGHIJKLMNOPQRST");
          // In the file Jinzhi stands before Reg and BJinzhi after it, so an overlong name is
          // tried against a base set earlier and one set later. The letters h and o give 16 and 8.
          EXPECT_EQ(m.WordList[0].Jinzhi, 16);
          EXPECT_EQ(m.WordList[0].BJinzhi, 8);
      }}},

    // Files that give no map.
    {"no file", std::nullopt, kType, {0, 0, 127, 0}},
    {"an empty file", "", kType, {0, 0, 127, 0}},
    {"a file that does not parse", "<root><plc plctype=\"T\"></root>", kType, {0, 0, 127, 0}},
    {"a root without children", Root(""), kType, {0}},
    {"a matching plc without children", Root("<plc plctype=\"T\"/>"), kType, {0}},
};

TEST(LoadRegMap, FollowsTheFileToTheMapOfThePlcType) {
    for (const LoadCase &c : kLoadCases) {
        SCOPED_TRACE(c.what);
        // A new directory and map for each case, so a value left in the map can only come from the
        // case's own file.
        LoadedMap loaded(c.text, c.plcType);
        const RegMap &m = loaded.Map();
        EXPECT_EQ(loaded.Result(), c.expect.result);
        EXPECT_EQ(m.AddrCalcuMode, c.expect.mode);
        // All slots are compared but only the first is printed; the cast to int makes it print as
        // a number and not as a character.
        EXPECT_TRUE(AllReadLens(m, c.expect.readLen)) << "slot 0: " << int(m.MaxReadLen[0]);
        EXPECT_EQ(m.MaxSpacing, c.expect.spacing);
        EXPECT_EQ(m.WordCount, c.expect.counts[0]);
        EXPECT_EQ(m.BitCount, c.expect.counts[1]);
        EXPECT_EQ(m.DwordCount, c.expect.counts[2]);
        EXPECT_EQ(m.ByteCount, c.expect.counts[3]);
        // The word list must exist exactly when its count is not zero. This covers ResCount 0 and
        // the count no heap can give, where neither list nor count may be left.
        EXPECT_EQ(m.WordList != nullptr, c.expect.counts[0] != 0);
        // Most cases set no extra check, and calling an empty std::function would throw.
        if (c.expect.more) {
            c.expect.more(m);
        }
    }
}

TEST(LoadRegMap, RefusesAMissingMapOrAnUnterminatedPath) {
    EXPECT_EQ(MB_LoadRegMap(nullptr), 0);
    RegMap map{};
    // The path field is filled to its last byte, so it holds no terminator. The loader has to
    // notice this within the field's size and return 0 instead of reading on as a C string would.
    std::memset(map.MapPath, 'a', sizeof map.MapPath);
    EXPECT_EQ(MB_LoadRegMap(&map), 0);
    // Freeing accepts a null map too and reports it with 0.
    EXPECT_EQ(MB_FreeRegLists(nullptr), 0);
}

// One Area with one attribute set to `value`; the area as the loader read it.
RegArea LoadArea(const std::string &attribute, const std::string &value) {
    const std::string area = "<Area " + attribute + "=\"" + value + "\"/>";
    const std::string text = Root(Plc(R"(plctype="T")", List("wordaddr", "1", Res("D", area))));
    LoadedMap loaded(text, kType);
    EXPECT_EQ(loaded.Result(), 1);
    // After a failed load there may be no word list to index, so a zeroed area is returned and the
    // caller's comparison fails in the normal way.
    return loaded.Result() == 1 ? loaded.Map().WordList[0].Areas[0] : RegArea{};
}

TEST(LoadRegMap, ReadsAreaAttributesByTheirOwnRules) {
    // Each row sets one of the two member pointers, by the width of the field it reads, and leaves
    // the other null. The byte fields keep the low 8 bits of the number: 300 gives 44, 257 gives
    // 1, and "-1", which is read as 0xFFFFFFFF, gives 255. BaseAddr has 32 bits and stops at the
    // highest value on overflow.
    const struct {
        const char *attribute;
        const char *value;
        uint32_t expected;
        uint32_t RegArea::*field32;
        uint8_t RegArea::*field8;
    } cases[] = {
        {"BaseAddr", "0x1F", 31, &RegArea::BaseAddr, nullptr},
        {"BaseAddr", "31", 31, &RegArea::BaseAddr, nullptr},
        {"BaseAddr", "0X1F", 0, &RegArea::BaseAddr, nullptr}, // decimal: stops at the X
        {"BaseAddr", "010", 10, &RegArea::BaseAddr, nullptr}, // no octal
        {"BaseAddr", "0xffffFFFF", 0xFFFFFFFFu, &RegArea::BaseAddr, nullptr},
        {"BaseAddr", "0x100000000", 0xFFFFFFFFu, &RegArea::BaseAddr, nullptr},
        {"BaseAddr", " 0x10", 0, &RegArea::BaseAddr, nullptr}, // the prefix must open the value
        {"AreaType", "300", 44, nullptr, &RegArea::AreaType},
        {"AreaType", "0x10", 0, nullptr, &RegArea::AreaType}, // "0x" is for BaseAddr only
        {"dword", "-1", 255, nullptr, &RegArea::dword},
        {"dword", "2", 2, nullptr, &RegArea::dword},
        {"BInW", "1", 1, nullptr, &RegArea::BInW},
        {"BInW", "257", 1, nullptr, &RegArea::BInW},
        {"AddrIsMultipleOf8", "1", 1, nullptr, &RegArea::AddrIsMultipleOf8},
        {"AddrIsMultipleOf8", " +1x", 1, nullptr, &RegArea::AddrIsMultipleOf8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.value);
        const RegArea area = LoadArea(c.attribute, c.value);
        // Both branches widen to uint32_t, so one expected column serves both field sizes.
        EXPECT_EQ(c.field32 != nullptr ? area.*c.field32 : area.*c.field8, c.expected);
    }
}

TEST(LoadRegMap, TakesTheTableCodeFromTheFirstCharacter) {
    // The rest of the value is ignored, and the code is kept as a character, not turned into the
    // number 4.
    EXPECT_EQ(LoadArea("RelReg", "4x").RelReg, '4');
    EXPECT_EQ(LoadArea("RelReg", "G").RelReg, 'G');
}

TEST(LoadRegMap, ReadsRangeAsTwoNumbersSplitAtTheFirstBlank) {
    // The low number is read from the start of the value, the high one from just after the first
    // blank. In " 100 199" that blank is the first character, so the high number starts at "100
    // 199" and is 100 as well. In "100 " nothing follows the blank, which gives 0, while a value
    // with no blank at all uses its one number twice. In "100-199 300" the low number ends at the
    // minus sign.
    const struct {
        const char *value;
        uint32_t low;
        uint32_t high;
    } cases[] = {
        {"100 199", 100, 199},     {"100  199", 100, 199}, // the second number skips its leading blanks
        {" 100 199", 100, 100},                            // the first blank stands before the 100
        {"100", 100, 100},                                 // no blank: the range holds the one number
        {"100 ", 100, 0},          {"0x10 0x20", 0, 0},    // decimal numbers only
        {"100-199 300", 100, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const RegArea area = LoadArea("Range", c.value);
        EXPECT_EQ(area.RangeLow, c.low);
        EXPECT_EQ(area.RangeHigh, c.high);
    }
}

// Only a lower-case d, h or o as the very first character counts. "Dec" and " d" therefore give 0,
// which stands for no known base and not for decimal.
TEST(LoadRegMap, ReadsNumberBasesFromTheFirstLetter) {
    const struct {
        const char *value;
        uint8_t radix;
    } cases[] = {{"dec", 10}, {"hex", 16}, {"oct", 8}, {"d", 10}, {"Dec", 0}, {"x", 0}, {" d", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The same value goes into both attributes, so one load checks that the two follow the
        // same rule.
        const std::string res =
            std::string("<res Reg=\"D\" Jinzhi=\"") + c.value + "\" BJinzhi=\"" + c.value + "\">" + kArea + "</res>";
        const std::string text = Root(Plc(R"(plctype="T")", List("wordaddr", "1", res)));
        LoadedMap loaded(text, kType);
        // An assertion that stops the test, because the next lines index the word list, which need
        // not exist after a failed load.
        ASSERT_EQ(loaded.Result(), 1);
        EXPECT_EQ(loaded.Map().WordList[0].Jinzhi, c.radix);
        EXPECT_EQ(loaded.Map().WordList[0].BJinzhi, c.radix);
    }
}

// The limit counts characters from the start of the text, with blanks and sign included: "  12"
// with limit 2 sees only blanks, and "-7" with limit 1 only the sign, so both give 0. A minus sign
// wraps around in 32 bits, so "-5" is 0xFFFFFFFB. Too large a number gives 0xFFFFFFFF, and the
// sign is then ignored: negating that value would give 1.
TEST(ReadNumber, ReadsLikeA32BitStrtoul) {
    const struct {
        const char *text;
        size_t limit;
        uint32_t base;
        uint32_t expected;
    } cases[] = {
        {"123", kWholeValue, 10, 123},
        {"  \t\n+42", kWholeValue, 10, 42},
        {"-1", kWholeValue, 10, 0xFFFFFFFFu},
        {"-5", kWholeValue, 10, 0xFFFFFFFBu},
        {"--5", kWholeValue, 10, 0},
        {"+-5", kWholeValue, 10, 0},
        {"", kWholeValue, 10, 0},
        {"abc", kWholeValue, 10, 0},
        {"12ab", kWholeValue, 10, 12},
        {"4294967295", kWholeValue, 10, 0xFFFFFFFFu},
        {"4294967296", kWholeValue, 10, 0xFFFFFFFFu},
        {"99999999999999999999", kWholeValue, 10, 0xFFFFFFFFu},
        {"-4294967296", kWholeValue, 10, 0xFFFFFFFFu}, // overflow wins over the sign
        {"1F", kWholeValue, 16, 31},
        {"ffG", kWholeValue, 16, 255},
        {"12345", 3, 10, 123},
        {"  12", 2, 10, 0},
        {"-7", 1, 10, 0},
        // Around nine digits, which cannot overflow, and the limit.
        {"999999999", kWholeValue, 10, 999999999u},
        {"1234567890", kWholeValue, 10, 1234567890u},
        {"9999999999", kWholeValue, 10, 0xFFFFFFFFu},
        {"123456789012", 9, 10, 123456789u},
        {"123456789012", 10, 10, 1234567890u},
        {"7", 0, 10, 0},
        {"7x", kWholeValue, 10, 7},
        {"010", kWholeValue, 10, 10},
    };
    for (const auto &c : cases) {
        // The text and limit are printed because many rows share the same expected value.
        EXPECT_EQ(MB_ReadNumber(c.text, c.limit, c.base), c.expected) << '"' << c.text << "\" limit " << c.limit;
    }
    // Kept apart from the table, as the message there prints the text and a null pointer cannot be
    // streamed as one.
    EXPECT_EQ(MB_ReadNumber(nullptr, kWholeValue, 10), 0u);
}

} // namespace
