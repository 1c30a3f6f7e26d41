// The register map file: its keyword table and the loader that fills a
// connection's RegMap from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regmap/regmap.h"
#include "xml/xml.h"

// One row of the keyword table.
struct KeywordRow {
    const char *Text;
    int32_t Id;
};

constexpr int32_t kKeywordCount = 127;

// Every element and attribute name of the file format, sorted by byte value;
// a row's id is its position.
extern const KeywordRow KeywordTable[kKeywordCount];

// Ids of the names the loader acts on.
enum KeywordId : int32_t {
    kKwAddrCalcuMode = 2,
    kKwAddrIsMultipleOf8 = 3,
    kKwArea = 4,
    kKwAreaType = 5,
    kKwBInW = 6,
    kKwBJinzhi = 7,
    kKwBaseAddr = 8,
    kKwJinzhi = 52,
    kKwMaxReadLen = 56,
    kKwMaxSpacing = 57,
    kKwRange = 92,
    kKwReg = 94,
    kKwRelReg = 95,
    kKwResCount = 96,
    kKwBitaddr = 117,
    kKwByteaddr = 118,
    kKwDword = 119,
    kKwDwordaddr = 120,
    kKwPlc = 122,
    kKwPlctype = 124,
    kKwRes = 125,
    kKwWordaddr = 126,
};

// The id of `name` in KeywordTable; -1 when absent or not a keyword.
int32_t MB_KeywordId(const char *name);

// Whether `name` is the keyword of row `id`: MB_KeywordId(name) == id,
// from that one row.
bool MB_IsKeyword(const char *name, int32_t id);

// The one of the `count` ids at `ids` whose keyword `name` is, else -1:
// MB_KeywordId(name) where that is among them, from those rows only. For a
// reader that acts on a few names and passes over the rest.
int32_t MB_KeywordAmong(const char *name, const int32_t *ids, int32_t count);

// Number base named by a letter: 10 for 'd', 16 for 'h', 8 for 'o', else 0.
uint8_t MB_RadixOf(char letter);

// Reads the file named by map->MapPath for the type map->PlcType into `map`,
// which PLC_Init hands over zeroed with the MaxReadLen preset in place.
// 1 when the file gave the map, else 0; what was written stays either way.
int32_t MB_LoadRegMap(RegMap *map);

// Readers over the document's cursor: each starts on the element whose
// children it reads and leaves the cursor there again.
int32_t MB_ReadRegMap(XmlDoc *doc, RegMap *map);
// Reads up to `count` children (more fail the list); the first `stored` go
// into `entries`, the rest only count for the result.
int32_t MB_ReadRegList(XmlDoc *doc, RegEntry *entries, uint32_t stored, uint32_t count);
int32_t MB_ReadRegAreas(XmlDoc *doc, RegArea *areas);

// MB_ReadRegMap's walk for a reader of many PLC types in one pass (a
// checker): the plc elements among the cursor's children in file order,
// each one's numeric attributes applied to `running` as the loader applies
// them, then visit(context, doc, its type) with the cursor on it, until a
// visit gives 0. MB_ReadPlcLists then reads that plc's lists into a map
// that holds what `running` held there, with MB_ReadRegMap's result.
using PlcVisitFn = int32_t (*)(void *context, XmlDoc *doc, const char *type, const RegMap *running);
void MB_VisitPlcs(XmlDoc *doc, RegMap *running, PlcVisitFn visit, void *context);
int32_t MB_ReadPlcLists(XmlDoc *doc, RegMap *map);

// Releases the four register lists that are present; 1, or 0 without a map.
// Pointers and counts are left as they are.
int32_t MB_FreeRegLists(RegMap *map);

// A number as the map file writes it, read like a 32-bit strtoul from at
// most `limit` characters of `text`: blanks skipped, one optional sign, then
// digits of `base` (10 or 16). No digits give 0, overflow 4294967295, and a
// minus sign negates modulo 2^32.
uint32_t MB_ReadNumber(const char *text, size_t limit, uint32_t base);

// Whole-value limit for MB_ReadNumber.
constexpr size_t kWholeValue = static_cast<size_t>(-1);
