// The tag syntax of mbhost: KIND:NAME NUMBER[.BIT][@STATION], e.g.
//
//   W:D100      word register D100
//   X:Y17       bit Y17 (the number in octal when the map says so)
//   W:D100.3    bit 3 of word register D100
//   D:D200@2    double word D200 of station 2
//
// KIND is the TagAddr kind letter: X bit, W word, D double word, B byte
// (lower case accepted). NAME is matched against the entries of the kind's
// list in the register map: the longest entry name that is a prefix of the
// text and leaves a valid number wins, so "DM100" finds DM before D. Names
// compare case-sensitively, as the driver compares them, and only names of at
// most 8 characters can match (a tag carries 8). NUMBER is written in the
// entry's Jinzhi base and BIT in its BJinzhi base: 10 decimal, 8 octal,
// 16 hexadecimal (digits 0-9, a-f, A-F); a base of 0, which the map file
// gives with an unknown letter, reads decimal, the plainest guess for a map
// the driver could not classify. BIT is 0..15 on the register kinds W, D and
// B: a bit of the 16-bit register the tag names (for D the first, low-order
// register of the pair; for B the whole register, not only its byte), the
// limit written in BJinzhi's base (F hexadecimal, 17 octal). The driver reads
// a higher bit as no bit and would move whole registers under the bit's
// label. On X tags BIT is 0..254: the conversion adds it to the coil number.
// 0xFF means none. STATION is decimal 0..254; without it the connection's
// default station applies. The driver reads 0 and 255 in a tag as "default",
// so 255 is refused here rather than silently redirected, and 0, the
// broadcast address, is marked on the parsed tag: the host converts it with
// a default station of 0.
#pragma once

#include <cstdint>
#include <string>

#include "mbrtu/host.h"
#include "mapview/map_view.h"

namespace host {

constexpr int kTagNameMax = MB_TAG_NAME_MAX;
constexpr uint8_t kNoBit = MB_NO_BIT;
constexpr uint8_t kDefaultStationTag = 0;
constexpr int kBroadcastStation = 0;
constexpr int kMaxTagStation = 254;
constexpr int kBitsPerRegister = 16;

struct ParsedTag {
    TagAddr Tag{};
    const mapview::Entry *Entry = nullptr; // the map entry the name matched
    std::string Name;
    std::string Text;       // as the user wrote it
    bool Broadcast = false; // written @0
};

// The entries of the list that `kind` chooses, with their count; nullptr and
// 0 for a kind without a list.
const mapview::Entry *ListOfKind(const mapview::PlcType &map, uint8_t kind, int *count);

// "word", "bit", "double-word", "byte".
const char *ListNameOfKind(uint8_t kind);

// "decimal", "octal", "hexadecimal"; 0 counts as decimal.
const char *BaseName(uint8_t base);

// The base a number of this Jinzhi/BJinzhi value is read in.
uint32_t EffectiveBase(uint8_t base);

// Parses `text` against `map`; on failure *error names the offending text and
// what was expected.
bool ParseTag(const mapview::PlcType &map, const std::string &text, ParsedTag *tag, std::string *error);

// A bit inside a register: reads return whole registers, writes change bits.
bool IsBitInRegister(MbAddr addr);

// The address lies in an area moved in pairs of values only
// (MB_AREA_TYPE_PAIRS), where the driver fails an odd count.
bool MovesInPairs(MbAddr addr);

// The driver's address of a parsed tag names no bit of a register: the
// conversion made a bit tag a bit inside a register (BInW under address
// mode 2) and its bit is past 15. *error says so; false then.
bool CheckConvertedBit(const ParsedTag &tag, MbAddr addr, std::string *error);

// A number in the given base, without prefix ("17" octal, "1F" hex).
std::string FormatInBase(uint32_t value, uint8_t base);

// The tag written back in the syntax above, numbers in the map's bases.
std::string FormatTag(const ParsedTag &tag);

// The same tag moved on by `delta` register numbers (for counts and blocks).
TagAddr TagAt(const TagAddr &tag, uint32_t delta);

} // namespace host
