// The checker's pieces: the walk of a plc element as the loader reads it,
// the rules on what the loader left, and the names and numbers in words.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "check/check.h"
#include "mapview/map_view.h"
#include "module/module_loader.h"

namespace host {
namespace check {

// An element of the document as the map view gives it.
using Node = mapview::Element;

// Adds messages for one PLC type (or for the whole file) to the report.
struct Sink {
    CheckReport *Report = nullptr;
    std::string PlcType;
    bool ForType = false;

    void Add(CheckSeverity severity, const char *code, const std::string &where, const std::string &text) const;
    void Warn(const char *code, const std::string &where, const std::string &text) const {
        Add(CheckSeverity::kWarning, code, where, text);
    }
    void Fail(const char *code, const std::string &where, const std::string &text) const {
        Add(CheckSeverity::kError, code, where, text);
    }
};

// --- names and words (check_names.cpp) ---

// "1st", "2nd", "3rd", "4th", "11th", ...
std::string Ordinal(int n);
// The text in double quotes.
std::string Quoted(const std::string &text);
// "; did you mean \"X\"?" or "".
std::string DidYouMean(const std::string &name, const std::vector<const char *> &candidates);
// Edit distance of the two texts (insertions, deletions, changes and swaps
// of neighbours), ASCII letter case ignored.
int EditDistance(const std::string &a, const std::string &b);

// --- the document (check_xml.cpp) ---

// One attribute of an element, as the tree holds it.
struct Attr {
    const char *Name;
    const char *Value;
};
std::vector<Attr> AttrsOf(const Node *node);
// The value of the last attribute of that name (the loader's later-wins), or
// nullptr.
const char *LastValueOf(const Node *node, const char *name);
int ChildCount(const Node *node);
bool NameIs(const Node *node, const char *name);
// The type a plc element names (its last plctype), "" without one.
std::string PlcTypeOf(const Node *plc);

// What the walk learnt about one entry slot of a list.
struct EntrySlot {
    bool IsRes = false;
    std::string Where;
    std::vector<bool> AreaIsElement; // per area slot read: filled from an Area element
};

// One list element under the matching plc, as the loader reads it.
struct ListRead {
    uint8_t Kind = 0;         // the kind letter of its name
    const char *Element = ""; // its name
    std::string Where;
    uint32_t Running = 0;  // the count it is read with
    bool Read = false;     // the loader allocated and read it
    int32_t Result = 0;    // that read's result
    bool Survives = false; // its array is the one the map keeps
    std::string FailReason;
    std::vector<EntrySlot> Entries; // the slots it filled, in order
};

struct PlcWalk {
    std::string Where;
    int32_t Result = 0; // the load result the walk expects
    std::string FailReason;
    std::vector<ListRead> Lists;
};

// The elements whose names and attributes the loader reads.
enum class Place { kRoot, kPlc, kList, kRes, kArea };

// Unknown, misplaced and repeated attributes of an element at that place.
// Keywords of the file format that the loader reads nowhere pass quietly:
// files in the field carry them for other drivers.
void CheckAttributeNames(const Sink &sink, const Node *node, Place place, const std::string &where);
// A message about a child the loader does not read at this place: what it
// is, what the driver does with it, and, when close, what it may have meant.
std::string DescribeStrayChild(const Node *child, Place parent, const std::string &consequence);
// A keyword of the file format that the loader reads nowhere.
bool IsQuietKeyword(const Node *child);
// The attribute names and values of the matching plc element.
void CheckPlcElement(const Sink &sink, const Node *plc, const std::string &where);

// Warnings on the root's children that look like a misspelt plc, and plc
// elements that repeat a type (never read).
void CheckRootChildren(const Sink &sink, const Node *root);

// Walks the matching plc element the way the loader does, with warnings and
// errors for what it passes over or cannot read.
PlcWalk WalkPlc(const Sink &sink, const Node *plc, const std::string &where);

// The numeric plc attributes the loader applies from every plc up to the
// matching one.
constexpr int kAppliedValues = 3;
extern const char *const kAppliedAttributes[kAppliedValues];

// The first plc of a type, and for each applied attribute the last plc
// before it that gives one (nullptr: none).
struct PlcOfType {
    const Node *Plc = nullptr;
    const Node *Setters[kAppliedValues] = {};
};

// Every type's first plc, from one pass over the root's children.
std::unordered_map<std::string, PlcOfType> IndexPlcs(const Node *root);

// The numeric plc attributes that the matching element leaves to earlier plc
// elements of the file.
void CheckInheritedValues(const Sink &sink, const PlcOfType &plc, const std::string &where);

// --- values (check_values.cpp) ---

// How the loader reads one numeric attribute.
struct NumberRule {
    size_t Chars;   // characters the loader reads (mapview::kWholeValue: all)
    int Bits;       // bits it keeps (8 or 32)
    bool HexPrefix; // "0x" introduces a hexadecimal number (BaseAddr)
};
constexpr NumberRule kByteNumber{static_cast<size_t>(-1), 8, false};

// A warning when `value` is not a plain number or the loader keeps another
// value than the one written. Returns the value the loader keeps.
uint32_t CheckNumber(const Sink &sink, const std::string &where, const char *attr, const char *value, NumberRule rule);

// Range: the loader reads the second number from the first blank on.
void CheckRange(const Sink &sink, const std::string &where, const char *value);

// Jinzhi and BJinzhi: only the small letters d, h and o name a base.
void CheckRadix(const Sink &sink, const std::string &where, const char *attr, const char *value);

// --- offsets and table codes (check_offsets.cpp) ---

constexpr uint32_t kWireOffsetLimit = 0xFFFF;

// The offset formula of the conversion without its 32-bit wrap, for one
// register number and bit (0xFF: none).
uint64_t WideOffset(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind, uint32_t regNo,
                    uint8_t bit);
// Bits per register number when the formula adds the bit (8 or 16), else 0.
int BitsPerNumber(uint32_t mode, const mapview::Entry &entry, const mapview::Area &area, uint8_t kind);

// Whether a tag of the list's kind reaches `area` of `entry`, and what the
// driver makes of it at the ends of the range.
struct AreaProbe {
    bool Converts = false;
    uint8_t Kind = 0;
    uint32_t OffsetLow = 0; // conversion, 24 bits
    uint32_t OffsetHigh = 0;
    uint64_t WideLow = 0; // formula without wrap
    uint64_t WideHigh = 0;
    uint32_t FirstWrapping = 0; // first register number past the wire's 16 bits
};

// A tag whose conversion the checker asks of the module: of the list of
// `Kind`, an entry that holds only area slot `Area` of `Entry`.
struct ProbeTag {
    uint8_t Kind;
    const mapview::Entry *Entry;
    int Area;
    uint32_t RegNo;
    uint8_t Bit;
};
struct Conversion {
    bool Ok = false;
    uint8_t Kind = 0;
    uint32_t Offset = 0;
};
struct AreaConversions {
    Conversion First; // of the lowest number of the range (its lowest bit)
    Conversion Last;  // of the highest number (its highest bit)
};
// By entry and area slot.
using ConversionTable = std::map<std::pair<const mapview::Entry *, int>, AreaConversions>;

// The tags at the two ends of the area's range; false for an empty range.
bool ProbeEnds(uint32_t mode, const mapview::Entry &entry, int areaIndex, uint8_t listKind, ProbeTag *first,
               ProbeTag *last);
AreaProbe ProbeArea(uint32_t mode, const mapview::Entry &entry, int areaIndex, uint8_t listKind,
                    const ConversionTable &conversions);

// --- the module's conversion (check_probe.cpp) ---

// Converts `tags` through the module's slot 4 on connections of their own,
// over probe maps of address mode `mode` whose entries each hold one area of
// the map's, alone, so that every number of its range reaches it; out[i]
// answers tags[i]. False with *error when the module cannot be asked.
bool ConvertThroughModule(const Module &module, uint32_t mode, const std::vector<ProbeTag> &tags,
                          std::vector<Conversion> *out, std::string *error);

// "" when the table code suits the kind, else the words for what is wrong.
std::string DescribeTableProblem(char table, uint8_t kind, const char *listWords);
// "holding registers" and so on, for the summary.
const char *TableWords(char table);
const char *KindWords(uint8_t kind);

// --- rules on the loaded lists (check_rules.cpp) ---

// Duplicates, overlaps, table codes and offsets of the lists the map keeps;
// fills the summary of those lists.
void CheckLoadedLists(const Sink &sink, const PlcWalk &walk, const mapview::PlcType &map,
                      const ConversionTable &conversions, TypeSummary *summary);
// The module's conversions of the areas those rules look at.
bool ConvertLoadedAreas(const Module &module, const PlcWalk &walk, const mapview::PlcType &map,
                        ConversionTable *conversions, std::string *error);

// Two entries of one list whose areas reach the same Modbus numbers of the
// same table (check_shared.cpp).
void CheckSharedNumbers(const Sink &sink, const TypeSummary &summary);

// MaxReadLen as the map holds it after the load.
void CheckBlockLength(const Sink &sink, const std::string &where, const Node *plc, const mapview::PlcType &map);

} // namespace check
} // namespace host
