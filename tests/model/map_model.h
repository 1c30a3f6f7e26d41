// A plain model of what the module does with a register map at the host
// boundary, written from docs/map-files.md, docs/host-contract.md and
// docs/design.md: the XML subset the map reader accepts, the load that
// PLC_Init reports, the tag conversion and the merge check. Clarity over
// speed: strings and vectors, one step at a time, nothing shared with src/.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mbrtu/host.h"

namespace mapmodel {

// One element of the document as the map reader sees it: its name, its
// attributes in file order (empty and unquoted values already dropped) and
// its child elements in file order. Text is of no interest to a map.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Element> children;
};

// Parses `text` (the file's bytes; the reader stops at the first NUL, as
// the module reads the file as one C string). True when the document
// parses; `root` then holds the first element and, as its further
// children, every later top-level element. `rootNamed` is false for a
// text without any element.
bool ParseXml(const std::string &text, Element *root, bool *rootNamed);

struct Area {
    uint8_t areaType = 0;
    uint8_t relReg = 0;
    uint8_t dword = 0;
    uint8_t bInW = 0;
    uint8_t multipleOf8 = 0;
    uint32_t base = 0;
    uint32_t low = 0;
    uint32_t high = 0;
};

struct Entry {
    std::string name; // at most 20 bytes
    uint8_t jinzhi = 0;
    uint8_t bJinzhi = 0;
    std::vector<Area> areas = std::vector<Area>(30); // empty slots hold 0..0
};

struct List {
    std::vector<Entry> entries; // all stored entries
    uint32_t findable = 0;      // the first this many are looked at (the low 8 bits of the count)
};

struct Map {
    uint32_t mode = 0;
    uint8_t maxReadLen = 127; // the same in every station slot
    uint8_t maxSpacing = 5;
    List lists[4]; // W, X, D, B
};

// The load of PLC_Init: true (1) when the map loaded. `fileExists` false
// stands for a missing or unreadable file.
bool LoadMap(bool fileExists, const std::string &fileBytes, const std::string &plcType, Map *map);

// MB_ConvertAddr_new on a loaded map; MBADDR_NONE on failure.
MbAddr Convert(const Map &map, int32_t defaultStation, const TagAddr &tag);

// PLC_CanMerge: the answer, and the gap it writes (unchanged on 0).
int32_t CanMerge(const TagAddr &first, uint32_t firstLen, const TagAddr &next, uint32_t spacing, int32_t *gap);

// The number reading of the loader: strtoul-like over at most `limit`
// bytes of `text` (up to its first NUL), 32 bits.
uint32_t ReadNumber(const std::string &text, size_t limit, uint32_t base);

} // namespace mapmodel
