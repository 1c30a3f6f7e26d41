// A read-only view of a register map file for the tools (mbhost's tag syntax,
// `types` and the checker): the document as the driver's XML library reads
// it, and per PLC type what the driver's loader makes of it, all as plain
// records. Nothing of the loader's or the XML library's own records crosses
// this header; conversions and transfers are the module's, not the view's.
//
// Results: functions returning bool give false on failure with the reason
// in the record they name; the records are filled either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mbrtu/host.h"

namespace mapview {

// Sizes and defaults of the driver's map records.
constexpr int kAreasPerEntry = 30;
constexpr int kEntryNameSize = 20; // an entry name keeps at most this many bytes
constexpr int kPlcTypeSize = 128;  // with the NUL
constexpr int kMapPathSize = 260;  // with the NUL
constexpr uint8_t kDefaultMaxReadLen = 127;
constexpr uint8_t kDefaultMaxSpacing = 5;

// Address calculation modes (AddrCalcuMode); any other value converts as
// its own row.
constexpr uint32_t kModeDirect = 0;
constexpr uint32_t kModeByteNumbered = 1;
constexpr uint32_t kModeMixed = 2;
constexpr uint32_t kModeWordBits = 3;

// --- the document ---

struct Attr {
    std::string Name;
    std::string Value;
};

struct Element {
    bool Named = false; // false only for a root that no element named
    std::string Name;
    std::vector<Attr> Attrs; // in file order, repeats kept
    std::vector<Element> Children;
};

// Where an XML parse stopped; every field is -1 for a failure that is no
// XML error.
struct XmlStop {
    // The library's code and the parser's counters as it keeps them (line
    // feeds between markup and characters since the last carriage return,
    // both from 0).
    int32_t XmlCode = -1;
    int32_t ParserLine = -1;
    int32_t ParserColumn = -1;
    // The place in the file as an editor counts it, from 1 (every line feed;
    // the column in bytes); also -1 when the file could not be read again.
    int32_t Line = -1;
    int32_t Column = -1;
};

struct LoadFailure {
    std::string Code; // "out-of-memory", "file-open", "file-unreadable", "file-empty" or "xml-error"
    std::string Text;
    XmlStop Stop;
};

// What the bytes of a map file show that the parser's codes do not name.
struct ByteFault {
    const char *Code = "";  // "utf-16", "doctype-subset", "nul-byte"; "" when the bytes show none
    std::string Text;       // what it is, and where
    int64_t BytesAfter = 0; // "nul-byte": the bytes past the NUL, which the parser never reads
};

// A UTF-16 text (what Notepad saves as "Unicode"), a DOCTYPE with an
// internal subset, or a NUL byte, where the parser takes the text to end.
ByteFault FindByteFault(const std::string &path);

// --- what the loader makes of one PLC type ---

struct Area {
    uint8_t AreaType = 0;
    char RelReg = 0; // Modbus table code
    uint8_t dword = 0;
    uint8_t BInW = 0;
    uint8_t AddrIsMultipleOf8 = 0;
    uint32_t BaseAddr = 0;
    uint32_t RangeLow = 0;
    uint32_t RangeHigh = 0; // inclusive
};

struct Entry {
    std::string Name;    // at most kEntryNameSize bytes
    uint8_t Jinzhi = 0;  // number base of register numbers: 10, 16, 8 or 0
    uint8_t BJinzhi = 0; // number base of bit numbers
    Area Areas[kAreasPerEntry];
};

struct List {
    uint8_t Kind = 0;           // the tag kind letter that chooses the list
    bool Present = false;       // the loader set the list up
    int Count = 0;              // entries the driver searches
    std::vector<Entry> Entries; // the searched ones
};

// The lists in the order of MB_LIST_* (mbrtu/tables.h): word, bit, double
// word, byte.
constexpr int kListCount = 4;

struct PlcType {
    std::string Name;
    bool Loads = false; // the loader gives 1: PLC_Init accepts the type
    uint32_t AddrCalcuMode = 0;
    uint8_t MaxReadLen = 0; // block length, the same for every station
    uint8_t MaxSpacing = 0;
    List Lists[kListCount];
};

// The list that `kind` chooses ('W', 'X', 'D', 'B'), or nullptr.
const List *ListOfKind(const PlcType &type, uint8_t kind);

// --- the loader's reading rules, for a tool that explains them ---

// A number as the loader reads it: like a 32-bit strtoul from at most
// `limit` characters of `text` (blanks, one sign, digits of `base`).
uint32_t ReadNumber(const char *text, size_t limit, uint32_t base);
constexpr size_t kWholeValue = static_cast<size_t>(-1);
// Number base named by a letter: 10 for 'd', 16 for 'h', 8 for 'o', else 0.
uint8_t RadixOf(char letter);
// A name of the file format (element or attribute), whether or not the
// loader acts on it.
bool IsKeyword(const char *name);
// The kind letter of a list element name ("wordaddr" 'W', ...), 0 for others.
uint8_t ListKindOf(const char *name);

// --- a file read once ---

class Document {
public:
    Document();
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Reads and parses `path` with the driver's XML library.
    bool Load(const std::string &path, LoadFailure *failure);

    const Element &Root() const { return root_; }
    const std::string &Path() const { return path_; }
    // The plctype of each plc element of the root, in file order (the last
    // plctype attribute of each; "" for none).
    std::vector<std::string> PlcTypeNames() const;
    // What PLC_Init's loader makes of the document for `type`.
    PlcType ReadType(const std::string &type) const;
    // ReadType of each of `types`, in one pass over the file's plc elements
    // (what a checker of every type needs: ReadType walks the plc elements
    // before the matching one each time).
    std::vector<PlcType> ReadTypes(const std::vector<std::string> &types) const;

private:
    struct Tree;
    std::unique_ptr<Tree> tree_;
    Element root_;
    std::string path_;
};

} // namespace mapview
