// mbhost check: a map-file checker for the people who write register maps.
//
// The driver reads its map file leniently: a misspelt attribute is passed
// over, a list with more entries than its ResCount fails, a name of more than
// 8 characters is stored but never matches. The checker loads the file with
// the same XML library and loader the module uses, so it cannot disagree
// with the driver, and says per PLC type what the driver will and will not
// see. It only reports; it never changes the file or the loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapview/map_view.h"

namespace host {

enum class CheckSeverity { kWarning, kError };

// One finding. `Where` names the element by its position and attributes, in
// the words of the file ("plc \"T\" > wordaddr (2nd list) > res Reg=\"D\" (entry 3)");
// it is empty for the file as a whole.
struct CheckMessage {
    CheckSeverity Severity = CheckSeverity::kWarning;
    std::string Code; // stable identifier for tools, e.g. "unknown-attribute"
    std::string PlcType;
    bool ForType = false; // false: the message concerns the whole file
    std::string Where;
    std::string Text;
    mapview::XmlStop Stop; // XML errors only
};

// What the driver makes of one area, from its conversion.
struct AreaSummary {
    int Index = 0; // 1-based, as people count the Area children
    uint32_t RangeLow = 0;
    uint32_t RangeHigh = 0;
    char Table = 0;         // RelReg
    uint8_t Kind = 0;       // MbAddr kind of a tag of this area
    bool Converts = false;  // false: no tag reaches this area (name, duplicate, empty range)
    uint32_t OffsetLow = 0; // as the conversion gives them (24 bits)
    uint32_t OffsetHigh = 0;
};

struct EntrySummary {
    int Index = 0; // 1-based
    std::string Name;
    uint8_t Jinzhi = 0;
    uint8_t BJinzhi = 0;
    std::vector<AreaSummary> Areas;
};

struct ListSummary {
    std::string Element; // "wordaddr", ...
    uint8_t Kind = 0;    // tag kind letter that chooses the list
    int Count = 0;       // entries the driver searches
    std::vector<EntrySummary> Entries;
};

struct TypeSummary {
    std::string PlcType;
    bool Loads = false;
    uint32_t Mode = 0;
    uint8_t MaxReadLen = 0;
    uint8_t MaxSpacing = 0;
    std::vector<ListSummary> Lists;
};

struct CheckReport {
    std::string File; // as given
    std::vector<CheckMessage> Messages;
    std::vector<TypeSummary> Types;
};

// Checks `path` for `plcType`, or for every PLC type of the file when it is
// empty.
// The module `modulePath` (DefaultModulePath() when empty) converts the
// areas' tags, as it would for a connection.
CheckReport CheckMapFile(const std::string &path, const std::string &plcType, const std::string &modulePath = "");

int CountMessages(const CheckReport &report, CheckSeverity severity);

enum CheckStatus { kCheckClean = 0, kCheckWarnings = 1, kCheckErrors = 2 };

// kCheckClean, kCheckWarnings when there are warnings only, else kCheckErrors.
int CheckExitStatus(const CheckReport &report);

// For people: the messages as "FILE: WHERE: error: TEXT" lines, a summary
// table per PLC type and a closing count.
std::string FormatCheckText(const CheckReport &report);

// For tools: one JSON object per line, the messages, one summary per PLC
// type and a closing result.
std::string FormatCheckJson(const CheckReport &report);

// A string as a JSON string literal (the checker's --json records and the
// commands' --json output).
std::string JsonString(const std::string &text);

namespace check {

// The candidate closest to `name`: one equal but for letter case first, else
// the nearest by edit distance (letter case ignored) within a third of its
// length; "" when none is that close.
std::string SuggestName(const std::string &name, const std::vector<const char *> &candidates);

} // namespace check

} // namespace host
