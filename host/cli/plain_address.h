// Plain Modbus addresses, for a line without a register map:
//
//   hr:100      holding register 100 (function 3; written with 6/16)
//   ir:5        input register 5 (function 4; read-only)
//   coil:3      coil 3 (function 1; written with 5/15)
//   di:7        discrete input 7 (function 2; read-only)
//   hr:100.3    bit 3 of holding register 100
//   hr:100@2    the same register of station 2 (@0 broadcasts a write)
//
// Numbers are the protocol's addresses on the wire, 0 to 65535, decimal or
// 0x hexadecimal; the table names are case-insensitive. mbhost reads and
// writes them through the module like any tag: it connects with a register
// map of its own (one entry per table, numbers one-to-one onto offsets),
// the copy that ships with it or else one it writes into a private
// temporary directory, and rewrites each plain address as a tag of that map.
#pragma once

#include <cstdint>
#include <string>

#include "mapview/map_view.h"

namespace host {

// The PLC type of mbhost's own map.
extern const char kPlainPlcType[];

constexpr uint32_t kPlainMaxNumber = 65535;

struct PlainAddress {
    std::string Table; // "hr", "ir", "coil", "di"
    uint32_t Number = 0;
    bool HasBit = false;
    uint32_t Bit = 0;
    bool HasStation = false;
    uint32_t Station = 0;
};

// "hr:...", "ir:...", "coil:...", "di:..." in any letter case.
bool LooksPlain(const std::string &text);

// Parses a plain address; on failure *error quotes the text and says what
// was expected.
bool ParsePlain(const std::string &text, PlainAddress *out, std::string *error);

// The tag of mbhost's map that names the same register: "W:H100.3@2".
std::string PlainToMapTag(const PlainAddress &address);

// The address moved on by `delta` numbers (or bits, for a bit of a
// register), written back as the user writes it: "hr:101", "hr:100.4".
std::string FormatPlain(const PlainAddress &address, uint32_t delta);

// The text of mbhost's own map file.
std::string PlainMapXml();

// What the driver's loader makes of that text for kPlainPlcType, built from
// the same table without parsing it: a run on plain addresses has the
// module read the file, and needs no second reading of its own.
mapview::PlcType PlainMapType();

// Writes `text` (PlainMapXml()) as ModbusRegMap.xml into a fresh temporary
// directory; *dir is that directory, *file the map's path.
bool WritePlainMap(const std::string &text, std::string *dir, std::string *file, std::string *error);

// Removes what WritePlainMap made.
void RemovePlainMap(const std::string &dir);

} // namespace host
