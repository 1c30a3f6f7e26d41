// Plain Modbus addresses and mbhost's own one-to-one register map.
#include "cli/plain_address.h"

#include <cctype>
#include <cstdio>

#include <mbrtu/tables.h>

#include "module/module_loader.h"
#include "module/whole_file.h"

namespace host {

// Lets the rest of the program use plain addresses such as hr:100 as if they were tags of an
// ordinary register map. ParsePlain turns the text into a PlainAddress, PlainToMapTag renames it
// as a tag of the built-in map, and FormatPlain writes it, or a later neighbour, back in the
// user's form. PlainMapXml and PlainMapType describe that same map, once as file text and once as
// a ready structure, so the two must stay in step. They share kTables and the constants below,
// which fix the table names, the entry names and the limits. WritePlainMap puts the text on disk
// and RemovePlainMap takes it away again.
const char kPlainPlcType[] = "mbhost-plain";

namespace {

// A table as plain addresses name it; its facts are the table code's
// (mbrtu/tables.h).
struct PlainTable {
    const char *name;  // as users type it
    const char *entry; // entry name in mbhost's map
    char relReg;       // Modbus table code of the entry
    // Decides which of the map's two lists the entry goes into, and makes ParsePlain refuse a
    // '.BIT' suffix.
    bool bits;
    // Only chooses the noun in ParsePlain's message: among the bit tables, the read-only one is
    // the discrete input.
    bool readOnly;
    PlainTable(const char *n, const char *e, char code)
        : name(n), entry(e), relReg(code), bits(MbTableFactsOf(static_cast<uint8_t>(code))->IsBits != 0),
          readOnly(MbTableFactsOf(static_cast<uint8_t>(code))->ModelReadOnly != 0) {}
    // The tag kind of the map entry.
    char kind() const { return static_cast<char>(bits ? MBKIND_BIT : MBKIND_WORD); }
};

// PlainMapXml and PlainMapType both walk these rows in order. The XML states ResCount 2 for each
// list as fixed text, so a new row must change that count too; PlainMapType counts its entries
// itself.
const PlainTable kTables[] = {
    {"hr", "HR", '4'},
    {"ir", "IR", '3'},
    {"coil", "CO", '0'},
    {"di", "DI", '1'},
};

// Values per request: the protocol's largest register read.
constexpr int kPlainBlockLength = MB_MAX_READ_REGISTERS;
constexpr int kPlainMaxSpacing = 8;
// Register and bit numbers are decimal (Jinzhi and BJinzhi "d").
constexpr char kPlainRadixLetter = 'd';
constexpr uint32_t kMaxStation = 254;
constexpr uint32_t kRegisterBits = 16;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
// non-ASCII byte can be.
std::string Lower(const std::string &text) {
    std::string out = text;
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The pointer leads into the constant kTables, so it stays valid and is not the caller's to free;
// null means no such table.
const PlainTable *TableOf(const std::string &name) {
    const std::string lower = Lower(name);
    for (const PlainTable &t : kTables) {
        if (lower == t.name) {
            return &t;
        }
    }
    return nullptr;
}

// Decimal, or hexadecimal after 0x; at most `high`.
bool ReadNumber(const std::string &text, uint32_t high, uint32_t *value) {
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the
    // 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Eight digits, at most 0xFFFFFFFF in hexadecimal, cannot overflow the 64-bit sum. Leading
    // zeros count too, so a nine-digit "000000100" is refused.
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    uint64_t v = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        int d = -1;
        if (std::isdigit(u)) {
            d = c - '0';
        } else if (hex && std::isxdigit(u)) {
            d = std::tolower(u) - 'a' + 10;
        }
        if (d < 0) {
            return false;
        }
        // For "0x1F" v goes from 0 to 1, then to 1 * 16 + 15 = 31.
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    if (v > high) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

} // namespace

// Looks only at the part before the first colon, so "hr:abc" counts as plain and ParsePlain gets
// to explain what is wrong with it.
bool LooksPlain(const std::string &text) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && TableOf(text.substr(0, colon)) != nullptr;
}

// Takes the text apart from the right: station, then bit, then number. For "hr:100.3@2" the rest
// is "100.3@2", then "100.3" with station 2, then "100" with bit 3. Looking for the dot first
// would leave "3@2" as the bit.
bool ParsePlain(const std::string &text, PlainAddress *out, std::string *error) {
    const size_t colon = text.find(':');
    const PlainTable *table = colon == std::string::npos ? nullptr : TableOf(text.substr(0, colon));
    const std::string in = "in " + Quoted(text) + ": ";
    if (table == nullptr) {
        *error = in + "expected TABLE:NUMBER, TABLE one of hr, ir, coil, di";
        return false;
    }
    // Filled in locally and copied to *out only at the end, so a failed parse leaves the caller's
    // address as it was.
    PlainAddress a;
    // The table's own spelling is kept, not the user's, so "HR:5" is written back as "hr:5".
    a.Table = table->name;
    std::string rest = text.substr(colon + 1);
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        const std::string station = rest.substr(at + 1);
        a.HasStation = true;
        if (!ReadNumber(station, kMaxStation, &a.Station) || station.compare(0, 2, "0x") == 0) {
            *error = in + "station " + Quoted(station) + " must be a decimal number 0..254 (0 broadcasts)";
            return false;
        }
        rest.resize(at);
    }
    const size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        const std::string bit = rest.substr(dot + 1);
        if (table->bits) {
            *error = in + "a " + (table->readOnly ? "discrete input" : "coil") +
                     " is a bit already; '.BIT' is for a bit of a register (hr:100.3)";
            return false;
        }
        a.HasBit = true;
        if (!ReadNumber(bit, kRegisterBits - 1, &a.Bit)) {
            *error = in + "bit " + Quoted(bit) + " must be 0 to 15 of the 16-bit register";
            return false;
        }
        rest.resize(dot);
    }
    // Catches "hr:", and also "hr:@2" and "hr:.3", whose number is empty once the suffixes are cut
    // off.
    if (rest.empty()) {
        *error = in + "expected a number after '" + text.substr(0, colon + 1) + "', 0 to 65535";
        return false;
    }
    if (!ReadNumber(rest, kPlainMaxNumber, &a.Number)) {
        *error = in + Quoted(rest) + " is not an address 0 to 65535 (decimal, or hexadecimal with 0x)";
        return false;
    }
    *out = a;
    return true;
}

// Table must be one of the names in kTables, as ParsePlain leaves it, because the lookup's result
// is used unchecked. Bit 3 of hr:100 at station 2 becomes the kind letter, a colon and
// "HR100.3@2".
std::string PlainToMapTag(const PlainAddress &a) {
    const PlainTable *t = TableOf(a.Table);
    std::string tag = std::string(1, t->kind()) + ":" + t->entry + std::to_string(a.Number);
    if (a.HasBit) {
        tag += "." + std::to_string(a.Bit);
    }
    if (a.HasStation) {
        tag += "@" + std::to_string(a.Station);
    }
    return tag;
}

// The result is not held to kPlainMaxNumber; the caller keeps address plus delta in range.
std::string FormatPlain(const PlainAddress &a, uint32_t delta) {
    uint32_t number = a.Number + delta;
    std::string bit;
    if (a.HasBit) {
        // With a bit, delta counts bits and carries into the register number: hr:100.14 moved on
        // by 3 gives position 17, so register 101, bit 1.
        const uint32_t position = a.Bit + delta;
        number = a.Number + position / kRegisterBits;
        bit = "." + std::to_string(position % kRegisterBits);
    }
    return a.Table + ":" + std::to_string(number) + bit + (a.HasStation ? "@" + std::to_string(a.Station) : "");
}

// Without indents or comment: the module reads every byte of it.
std::string PlainMapXml() {
    std::string lists[2]; // words, bits
    for (const PlainTable &t : kTables) {
        lists[t.bits ? 1 : 0] += "<res Reg=\"" + std::string(t.entry) + "\" Jinzhi=\"" + kPlainRadixLetter +
                                 "\" BJinzhi=\"" + kPlainRadixLetter + "\"><Area AreaType=\"0\" RelReg=\"" + t.relReg +
                                 "\" BaseAddr=\"0\" Range=\"0 " + std::to_string(kPlainMaxNumber) + "\"/></res>";
    }
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap><plc plctype=\"") + kPlainPlcType +
           "\" AddrCalcuMode=\"0\" MaxReadLen=\"" + std::to_string(kPlainBlockLength) + "\" MaxSpacing=\"" +
           std::to_string(kPlainMaxSpacing) + "\"><wordaddr ResCount=\"2\">" + lists[0] +
           "</wordaddr><bitaddr ResCount=\"2\">" + lists[1] + "</bitaddr></plc></ModbusRegMap>\n";
}

// Has to repeat by hand what PlainMapXml writes: the same limits, radix, table codes and range. A
// change to one needs the same change in the other.
mapview::PlcType PlainMapType() {
    mapview::PlcType type;
    type.Name = kPlainPlcType;
    type.Loads = true;
    type.AddrCalcuMode = mapview::kModeDirect;
    type.MaxReadLen = kPlainBlockLength;
    type.MaxSpacing = kPlainMaxSpacing;
    // Each list gets its kind, even one that receives no entry; Present is set below only for
    // lists that do.
    for (int list = 0; list < mapview::kListCount; ++list) {
        type.Lists[list].Kind = MbKindFactsOfList(list)->Kind;
    }
    for (const PlainTable &t : kTables) {
        mapview::List &list = type.Lists[t.bits ? MB_LIST_BIT : MB_LIST_WORD];
        mapview::Entry entry;
        entry.Name = t.entry;
        entry.Jinzhi = mapview::RadixOf(kPlainRadixLetter);
        entry.BJinzhi = entry.Jinzhi;
        entry.Areas[0].RelReg = t.relReg;
        entry.Areas[0].RangeHigh = kPlainMaxNumber;
        list.Present = true;
        list.Entries.push_back(entry);
        list.Count = static_cast<int>(list.Entries.size());
    }
    return type;
}

// On success the directory belongs to the caller, who hands *dir to RemovePlainMap when the map is
// no longer needed. If the file cannot be written, the directory is removed here, although *dir
// and *file keep their paths.
bool WritePlainMap(const std::string &text, std::string *dir, std::string *file, std::string *error) {
    if (!MakeTempDir(dir, error)) {
        return false;
    }
    *file = *dir + "/" + MBRTU_MAP_FILE_NAME;
    if (!WriteWholeFile(*file, text)) {
        *error = "cannot write mbhost's own register map to " + *file;
        RemovePlainMap(*dir);
        return false;
    }
    return true;
}

void RemovePlainMap(const std::string &dir) { RemoveTempDir(dir); }

} // namespace host
