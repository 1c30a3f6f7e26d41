// Tag parsing against the register map's own names and number bases.
#include "cli/tag_syntax.h"

#include "mbrtu/tables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace host {
namespace {

// Turns tag text such as W:D100.3@5 into a ParsedTag by the register names and number bases of the
// loaded map, and writes such tags back as text. ParseTag drives the parsing: it takes the kind
// letter, splits the rest, tries the map entries that fit, then reads the bit and the station, and
// the first step that fails leaves its message in *error. Some bits can only be judged once the
// driver has converted the tag, so CheckConvertedBit runs on the resulting address. FormatTag goes
// the other way, in the same bases.
constexpr const char *kKinds = "XWDB";
// An exclusive limit for ReadDigits: the highest register number a tag can hold is 0xFFFFFFFE.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;

const std::string &EntryName(const mapview::Entry &entry) { return entry.Name; }

// Knows digits up to F whatever the base, so the caller must still compare the result with its
// base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can have.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

std::string WithArticle(uint8_t base) { return std::string(EffectiveBase(base) == 8 ? "an " : "a ") + BaseName(base); }

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

std::string Prefix(const std::string &tagText) { return "in " + Quoted(tagText) + ": "; }

// The character that starts at digits[at], whole: a UTF-8 sequence is
// quoted as the user typed it, not as its first byte.
std::string CharacterAt(const std::string &digits, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(digits[at]);
    size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    size_t end = at + 1;
    // Continuation bytes have 10 as their top bits. A sequence cut short gives just the bytes that
    // are there: a lead of 0xC3 at the end of the text is returned alone.
    while (end < digits.size() && end < at + length && (static_cast<unsigned char>(digits[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return digits.substr(at, end - at);
}

// Reads all of `digits` in `base`; the value must stay below `limit`.
// *bad is the character that is no digit, or empty when the value is too
// large.
bool ReadDigits(const std::string &digits, uint32_t base, uint64_t limit, uint64_t *value, std::string *bad) {
    // Empty digits read as 0 with success, so callers refuse an empty field themselves.
    uint64_t v = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = DigitValue(digits[i]);
        if (d < 0 || static_cast<uint32_t>(d) >= base) {
            *bad = CharacterAt(digits, i);
            return false;
        }
        v = v * base + static_cast<uint32_t>(d);
        // Checked after each digit, so v is below the limit before the next multiplication and 64
        // bits cannot overflow with the limits used here, however long the text is.
        if (v >= limit) {
            bad->clear();
            return false;
        }
    }
    *value = v;
    return true;
}

bool ParseKind(const std::string &text, uint8_t *kind, std::string *error) {
    const bool shaped = text.size() >= 2 && text[1] == ':';
    const char k = shaped ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) : '\0';
    // strchr also finds the terminating zero of kKinds, so a text that starts with a zero byte and
    // a colon needs the test of k.
    if (!shaped || std::strchr(kKinds, k) == nullptr || k == '\0') {
        *error = Prefix(text) + "expected KIND:REGISTER such as W:D100, KIND one of X (bit), W (word), " +
                 "D (double word), B (byte)";
        return false;
    }
    *kind = static_cast<uint8_t>(k);
    return true;
}

// @0 is the broadcast address; the TagAddr says "default" then, and the
// tag is marked.
bool ParseStation(const std::string &text, const std::string &digits, ParsedTag *tag, std::string *error) {
    uint64_t value = 0;
    std::string bad;
    // Two ways to be too large end in the same message: 300 is read and then fails the comparison,
    // 1000 already fails the limit in ReadDigits.
    if (digits.empty() || !ReadDigits(digits, 10, 1000, &value, &bad) || value > kMaxTagStation) {
        *error = Prefix(text) + "station " + Quoted(digits) + " must be a decimal number 0..254 (0 broadcasts)";
        return false;
    }
    tag->Tag.Station = static_cast<uint8_t>(value);
    tag->Broadcast = value == kBroadcastStation;
    return true;
}

// How the messages name one numeric field of a tag.
struct FieldWords {
    std::string Missing;    // the whole complaint when the field is empty
    std::string DigitsOf;   // "register D" in "'9' is not an octal digit of register D"
    std::string OutOfRange; // the whole complaint when the value is too large
};

// All of `digits` in the entry's base `base`, below `limit`.
bool ParseField(const std::string &text, const std::string &digits, uint8_t base, uint64_t limit,
                const FieldWords &words, uint64_t *value, std::string *error) {
    // Without this an empty field would pass as 0, and W:D would mean W:D0.
    if (digits.empty()) {
        *error = Prefix(text) + words.Missing;
        return false;
    }
    std::string bad;
    if (!ReadDigits(digits, EffectiveBase(base), limit, value, &bad)) {
        *error =
            Prefix(text) + (!bad.empty() ? Quoted(bad) + " is not " + WithArticle(base) + " digit of " + words.DigitsOf
                                         : words.OutOfRange);
        return false;
    }
    return true;
}

// For these kinds a bit number picks a bit of a 16-bit register, so ParseBit can limit it at once;
// a bit tag has to wait for the conversion.
bool IsRegisterKind(uint8_t kind) { return kind == MBKIND_WORD || kind == MBKIND_DOUBLE_WORD || kind == MBKIND_BYTE; }

// The register's bits in the entry's bit base; the same words whether the
// tag's letter or the conversion made the bit one inside a register.
std::string NoSuchRegisterBit(const std::string &digits, const mapview::Entry &entry) {
    const uint8_t base = entry.BJinzhi;
    // The highest bit is shown as the user would type it: 15 reads 17 in octal and F in
    // hexadecimal.
    std::string words = "there is no bit " + digits + " of a 16-bit register, which has bits 0 to " +
                        FormatInBase(kBitsPerRegister - 1, base);
    if (EffectiveBase(base) != 10) {
        words += std::string(" (the bits of register ") + EntryName(entry) + " are " + BaseName(base) + ")";
    }
    return words;
}

bool ParseBit(const std::string &text, const std::string &digits, uint8_t kind, const mapview::Entry &entry,
              uint8_t *bit, std::string *error) {
    const bool inRegister = IsRegisterKind(kind);
    const FieldWords words{"expected a bit number after '.'", "the bits of register " + EntryName(entry),
                           inRegister ? NoSuchRegisterBit(digits, entry)
                                      : "bit " + digits + " out of range (at most 254)"};
    uint64_t value = 0;
    // Both limits are exclusive. In an octal register .17 is bit 15 and passes, while .20 is 16
    // and fails. For a bit tag the limit is kNoBit itself, since that value marks a tag without a
    // bit.
    if (!ParseField(text, digits, entry.BJinzhi, inRegister ? kBitsPerRegister : kNoBit, words, &value, error)) {
        return false;
    }
    *bit = static_cast<uint8_t>(value);
    return true;
}

bool ParseNumber(const std::string &text, const std::string &digits, const mapview::Entry &entry, uint32_t *number,
                 std::string *error) {
    const std::string name = EntryName(entry);
    const FieldWords words{"register " + name + " needs " + WithArticle(entry.Jinzhi) + " number", "register " + name,
                           "register number " + digits + " out of range"};
    uint64_t value = 0;
    // The digits must be a number to their very end, in the entry's own base: 1F is 31 in a
    // hexadecimal register and an error in a decimal one.
    if (!ParseField(text, digits, entry.Jinzhi, kNoNumber, words, &value, error)) {
        return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

// Entries whose name starts `body`, longest first.
std::vector<const mapview::Entry *> CandidatesFor(const mapview::PlcType &map, uint8_t kind, const std::string &body) {
    int count = 0;
    const mapview::Entry *list = ListOfKind(map, kind, &count);
    std::vector<const mapview::Entry *> found;
    for (int i = 0; i < count; ++i) {
        const std::string name = EntryName(list[i]);
        // An empty name would match every body. KnownNames skips the same names, so a message does
        // not offer a name that cannot be matched here.
        if (!name.empty() && name.size() <= kTagNameMax && body.compare(0, name.size(), name) == 0) {
            found.push_back(&list[i]);
        }
    }
    // The sort is stable, so entries that share a name keep the order of the map and the earlier
    // one is tried first.
    std::stable_sort(found.begin(), found.end(),
                     [](const mapview::Entry *a, const mapview::Entry *b) { return a->Name.size() > b->Name.size(); });
    return found;
}

std::string KnownNames(const mapview::PlcType &map, uint8_t kind) {
    int count = 0;
    const mapview::Entry *list = ListOfKind(map, kind, &count);
    std::string names;
    for (int i = 0; i < count; ++i) {
        const std::string name = EntryName(list[i]);
        // The space and the comma around the name make this a search for whole names: D is not
        // taken for listed because SD is.
        if (name.empty() || name.size() > kTagNameMax || names.find(" " + name + ",") != std::string::npos) {
            continue;
        }
        names += " " + name + ",";
    }
    if (names.empty()) {
        return "the list is empty";
    }
    names.pop_back();
    return "known:" + names;
}

std::string UnknownName(const mapview::PlcType &map, uint8_t kind, const std::string &text, const std::string &body) {
    size_t letters = 0;
    while (letters < body.size() && std::isalpha(static_cast<unsigned char>(body[letters]))) {
        ++letters;
    }
    // Quotes the leading letters as the name, QQ for QQ12; a body that starts with another
    // character is quoted whole.
    const std::string name = letters > 0 ? body.substr(0, letters) : body;
    const std::string &type = map.Name;
    if (name.empty()) {
        return Prefix(text) + "expected a register name after ':'; " + KnownNames(map, kind);
    }
    return Prefix(text) + "unknown register name " + Quoted(name) + " in the " + ListNameOfKind(kind) +
           " list of type " + (type.empty() ? "(unnamed)" : type) + "; " + KnownNames(map, kind);
}

// Splits "NAME NUMBER[.BIT][@STATION]" into its parts.
struct Pieces {
    std::string body;
    std::string bit;
    std::string station;
    // The flags tell D100. from D100: the first has an empty bit, which is an error, the second
    // has none.
    bool hasBit = false;
    bool hasStation = false;
};

Pieces SplitRest(const std::string &rest) {
    Pieces p;
    std::string head = rest;
    const size_t at = head.find('@');
    if (at != std::string::npos) {
        p.hasStation = true;
        p.station = head.substr(at + 1);
        head.resize(at);
    }
    const size_t dot = head.find('.');
    if (dot != std::string::npos) {
        p.hasBit = true;
        p.bit = head.substr(dot + 1);
        head.resize(dot);
    }
    p.body = head;
    return p;
}

void FillTagName(TagAddr *tag, const std::string &name) {
    std::memset(tag->RegName, 0, sizeof tag->RegName);
    // A name that fills the field leaves no terminating zero, and a longer one is cut.
    std::memcpy(tag->RegName, name.data(), std::min(name.size(), sizeof tag->RegName));
}

} // namespace

// A list that is missing or not present gives null with a count of 0, so loops over the count do
// not touch the pointer.
const mapview::Entry *ListOfKind(const mapview::PlcType &map, uint8_t kind, int *count) {
    const mapview::List *list = mapview::ListOfKind(map, kind);
    if (list == nullptr || !list->Present) {
        *count = 0;
        return nullptr;
    }
    *count = list->Count;
    return list->Entries.data();
}

const char *ListNameOfKind(uint8_t kind) {
    const MbKindFacts *facts = MbKindFactsOf(kind);
    return facts != nullptr && facts->ListWords != nullptr ? facts->ListWords : "no";
}

// Any other base, 0 included, counts as decimal, which also keeps FormatInBase from dividing by
// zero.
uint32_t EffectiveBase(uint8_t base) { return base == 8 || base == 16 ? base : 10; }

const char *BaseName(uint8_t base) {
    return MbRadixFactsOf(static_cast<uint8_t>(EffectiveBase(base)))->Words; // every effective base has its row
}

// Writes *tag only when the whole text is valid; after a failure it holds what it held before.
bool ParseTag(const mapview::PlcType &map, const std::string &text, ParsedTag *tag, std::string *error) {
    uint8_t kind = 0;
    if (!ParseKind(text, &kind, error)) {
        return false;
    }
    // ParseKind has made sure of two characters, so the cut is in range; for W: alone the rest is
    // empty.
    const Pieces pieces = SplitRest(text.substr(2));
    const std::vector<const mapview::Entry *> candidates = CandidatesFor(map, kind, pieces.body);
    if (candidates.empty()) {
        *error = UnknownName(map, kind, text, pieces.body);
        return false;
    }
    // The longest name that leaves a valid number; its complaint otherwise.
    std::string firstError;
    const mapview::Entry *entry = nullptr;
    uint32_t number = 0;
    // With names SD (decimal) and S (hexadecimal), SD10 is register 10 of SD, but SD alone leaves
    // SD no number, so S takes it as register D, which is 13.
    for (const mapview::Entry *candidate : candidates) {
        std::string why;
        const std::string digits = pieces.body.substr(candidate->Name.size());
        if (ParseNumber(text, digits, *candidate, &number, &why)) {
            entry = candidate;
            break;
        }
        if (firstError.empty()) {
            firstError = why;
        }
    }
    if (entry == nullptr) {
        *error = firstError;
        return false;
    }
    ParsedTag out;
    out.Tag.DataType = kind;
    out.Tag.Station = kDefaultStationTag;
    out.Tag.BitIndex = kNoBit;
    out.Tag.RegNo = number;
    // The entry is settled by now: a bad bit fails the tag and no shorter name is tried.
    if (pieces.hasBit && !ParseBit(text, pieces.bit, kind, *entry, &out.Tag.BitIndex, error)) {
        return false;
    }
    if (pieces.hasStation && !ParseStation(text, pieces.station, &out, error)) {
        return false;
    }
    // Points into the map's own list, so the map must outlive the tag.
    out.Entry = entry;
    out.Name = EntryName(*entry);
    out.Text = text;
    FillTagName(&out.Tag, out.Name);
    *tag = out;
    return true;
}

bool IsBitInRegister(MbAddr addr) {
    const uint8_t kind = MbAddrByte(addr, MBADDR_KIND);
    // Goes by the converted address, not the letter typed, so a bit tag that the driver places
    // inside a register counts too.
    return kind != MBKIND_BIT && kind != MBKIND_ALIGNED_BIT && MbAddrByte(addr, MBADDR_BIT) != kNoBit;
}

bool MovesInPairs(MbAddr addr) { return MbAddrByte(addr, MBADDR_AREATYPE) == MB_AREA_TYPE_PAIRS; }

bool CheckConvertedBit(const ParsedTag &tag, MbAddr addr, std::string *error) {
    const uint8_t bit = MbAddrByte(addr, MBADDR_BIT);
    // A bit tag with bit 20 gets through ParseBit; it is refused here if the converted address has
    // bit 20 inside a register. Without an entry there is no base to word the message in, so the
    // address passes.
    if (!IsBitInRegister(addr) || bit < kBitsPerRegister || tag.Entry == nullptr) {
        return true;
    }
    *error = Prefix(tag.Text) + NoSuchRegisterBit(FormatInBase(bit, tag.Entry->BJinzhi), *tag.Entry) +
             "; the driver makes this bit tag a bit inside a register";
    return false;
}

std::string FormatInBase(uint32_t value, uint8_t base) {
    const uint32_t b = EffectiveBase(base);
    // The loop below writes no digit for 0.
    if (value == 0) {
        return "0";
    }
    std::string digits;
    // Digits come out lowest first and are reversed afterwards: 31 in base 16 gives F, then 1,
    // then 1F.
    for (; value > 0; value /= b) {
        digits.push_back("0123456789ABCDEF"[value % b]);
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string FormatTag(const ParsedTag &tag) {
    std::string text = std::string(1, static_cast<char>(tag.Tag.DataType)) + ":" + tag.Name;
    const uint8_t jinzhi = tag.Entry != nullptr ? tag.Entry->Jinzhi : 10;
    const uint8_t bJinzhi = tag.Entry != nullptr ? tag.Entry->BJinzhi : 10;
    text += FormatInBase(tag.Tag.RegNo, jinzhi);
    if (tag.Tag.BitIndex != kNoBit) {
        text += "." + FormatInBase(tag.Tag.BitIndex, bJinzhi);
    }
    // A broadcast tag holds the same station number as a tag that names none, so only the mark
    // keeps its @0 in the text.
    if (tag.Tag.Station != kDefaultStationTag || tag.Broadcast) {
        text += "@" + std::to_string(tag.Tag.Station);
    }
    return text;
}

// Moves the register number alone, without a range check: the sum wraps at 32 bits, and the bit
// and station stay.
TagAddr TagAt(const TagAddr &tag, uint32_t delta) {
    TagAddr moved = tag;
    moved.RegNo = tag.RegNo + delta;
    return moved;
}

} // namespace host
