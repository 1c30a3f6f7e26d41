// Attribute values as the loader reads them, against what was written: a
// number with a typing error, one that does not fit its field, a Range the
// loader reads differently, a number base letter it does not know.
#include <cctype>
#include <cstring>

#include "check/check_internal.h"
#include "mbrtu/tables.h"

namespace host {
namespace check {
namespace {

// Reads each attribute value twice, once as the loader does through mapview::ReadNumber or RadixOf
// and once strictly as it stands in the file, and warns through the Sink where the two disagree.
// LoaderValue gives the first reading of a single number, ReadWritten the second; CheckRange does
// the same for a pair and CheckRadix needs just the first letter. Nothing here stops a load. The
// values must be terminated strings and not null.
constexpr uint32_t kDecimal = 10;
constexpr uint32_t kHexadecimal = 16;
constexpr char kHexPrefix[] = "0x";
// sizeof counts the terminator, so this is 2.
constexpr size_t kHexPrefixLen = sizeof kHexPrefix - 1;
// Above every uint32_t, so a comparison with what the loader kept always finds a difference.
constexpr uint64_t kNotAValue = UINT64_MAX; // beyond 32 bits

// The cast matters: isspace is undefined for a negative char other than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Text of blanks alone gives an empty string, which ReadPlain then refuses.
std::string Trimmed(const std::string &text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool IsDigitOf(char c, uint32_t base) {
    return base == kHexadecimal ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                : std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The number the text plainly writes: digits of the base and nothing else;
// false for anything else. Values beyond 32 bits give kNotAValue.
bool ReadPlain(const std::string &digits, uint32_t base, uint64_t *value) {
    // Covers an empty attribute and also a bare "0x", whose digits are empty once the prefix is
    // off.
    if (digits.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : digits) {
        if (!IsDigitOf(c, base)) {
            return false;
        }
        // Hexadecimal letters count in either case: 'B' gives 'b' - 'a' + 10 = 11.
        const uint64_t d = std::isdigit(static_cast<unsigned char>(c))
                               ? static_cast<uint64_t>(c - '0')
                               : static_cast<uint64_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // Stops growing once past 32 bits, so the 64 bit sum cannot overflow however long the text
        // is. The loop still runs on, so a bad character after many digits makes the text no
        // number rather than one too large.
        v = v > UINT32_MAX ? v : v * base + d;
    }
    *value = v > UINT32_MAX ? kNotAValue : v;
    return true;
}

// Small "0x" only; "0X" does not count as a prefix.
bool HasHexPrefix(const char *value) { return std::strncmp(value, kHexPrefix, kHexPrefixLen) == 0; }

// The character limit of the rule holds for decimal numbers; after a prefix the whole value is
// read.
uint32_t LoaderValue(const char *value, NumberRule rule) {
    const uint32_t v = rule.HexPrefix && HasHexPrefix(value)
                           ? mapview::ReadNumber(value + kHexPrefixLen, mapview::kWholeValue, kHexadecimal)
                           : mapview::ReadNumber(value, rule.Chars, kDecimal);
    // An 8 bit field keeps the low byte: 300 becomes 44.
    return rule.Bits == 8 ? (v & 0xFFu) : v;
}

bool ReadWritten(const std::string &text, bool hexPrefix, uint64_t *value) {
    if (hexPrefix && text.compare(0, kHexPrefixLen, kHexPrefix) == 0) {
        return ReadPlain(text.substr(kHexPrefixLen), kHexadecimal, value);
    }
    return ReadPlain(text, kDecimal, value);
}

// To be called only when the two readings differ. The order matters: kNotAValue is no real number
// and goes first, then the length limit, and what is left must be the width of the field. With a
// limit of 8 characters, 123456789 fits 32 bits and is reported as too long.
std::string WhyDifferent(const std::string &written, uint64_t value, NumberRule rule) {
    if (value == kNotAValue) {
        return "is beyond 32 bits";
    }
    if (rule.Chars != mapview::kWholeValue && written.size() > rule.Chars) {
        return "is longer than the " + std::to_string(rule.Chars) + " characters the driver reads";
    }
    return "does not fit in " + std::to_string(rule.Bits) + " bits";
}

// The numbers of a Range as written: runs of characters between blanks.
std::vector<std::string> SplitWords(const char *value) {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = value;; ++p) {
        // The terminator is handled like a blank, so the last word is stored before the return.
        if (*p == '\0' || IsSpace(*p)) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            if (*p == '\0') {
                return words;
            }
        } else {
            word += *p;
        }
    }
}

// "d, h or o": the first letters the loader reads as a number base.
std::string RadixLetters() {
    std::string letters;
    const MbRadixFacts *facts = nullptr;
    for (size_t i = 0; (facts = MbRadixFactsAt(i)) != nullptr; ++i) {
        // Looks one letter ahead to put " or " before the last one, so it needs a null from
        // MbRadixFactsAt just past the end.
        letters += (i == 0 ? "" : MbRadixFactsAt(i + 1) == nullptr ? " or " : ", ") + std::string(1, facts->Letter);
    }
    return letters;
}

} // namespace

uint32_t CheckNumber(const Sink &sink, const std::string &where, const char *attr, const char *value, NumberRule rule) {
    const uint32_t kept = LoaderValue(value, rule);
    // Blanks around the number are no mistake, so the strict reading is done without them.
    const std::string text = Trimmed(value);
    uint64_t written = 0;
    const std::string head = "attribute " + std::string(attr) + "=" + Quoted(value);
    if (!ReadWritten(text, rule.HexPrefix, &written)) {
        const char *form = rule.HexPrefix ? "a decimal number, or a hexadecimal one after \"0x\"" : "a decimal number";
        sink.Warn("number-format", where,
                  head + " is not " + form + "; the driver reads it as " + std::to_string(kept));
    } else if (written != kept) {
        sink.Warn("number-cut", where,
                  head + " " + WhyDifferent(text, written, rule) + "; the driver keeps " + std::to_string(kept));
    }
    // What the driver will use, not what was written, so callers go on with the driver's number.
    return kept;
}

void CheckRange(const Sink &sink, const std::string &where, const char *value) {
    const uint32_t low = mapview::ReadNumber(value, mapview::kWholeValue, kDecimal);
    // Only a blank divides here, while SplitWords also divides at tabs. For 1, a tab and 9, high
    // falls back to low, which cannot match both 1 and 9, so the format warning follows.
    const char *blank = std::strchr(value, ' ');
    const uint32_t high = blank != nullptr ? mapview::ReadNumber(blank, mapview::kWholeValue, kDecimal) : low;
    const std::vector<std::string> words = SplitWords(value);
    uint64_t first = 0;
    uint64_t second = 0;
    const bool plainOne = words.size() == 1 && ReadPlain(words[0], kDecimal, &first);
    const bool plainTwo =
        words.size() == 2 && ReadPlain(words[0], kDecimal, &first) && ReadPlain(words[1], kDecimal, &second);
    const std::string head = "Range=" + Quoted(value);
    const std::string readAs = "the driver reads it as " + std::to_string(low) + " to " + std::to_string(high);
    // "100" gives low and high 100: a readable Range of one number, which gets a milder message
    // than a malformed one.
    if (plainOne && first == low && high == low) {
        sink.Warn("range-one-number", where,
                  head + " has no second number; the area holds the one number " + std::to_string(low));
    } else if (!plainTwo || first != low || second != high) {
        sink.Warn("range-format", where,
                  head + " is not two decimal numbers with one blank between them; " + readAs +
                      " (the second number is read from the first blank on)");
    }
    // A test of its own, as a reversed range can be well written: "200 100" passes the checks
    // above and is reported here alone.
    if (low > high) {
        sink.Warn("range-reversed", where,
                  head + " starts above its end (" + readAs + "); the area holds no register number");
    }
}

void CheckRadix(const Sink &sink, const std::string &where, const char *attr, const char *value) {
    // Only the first character is looked at; the rest of the value has no effect.
    if (mapview::RadixOf(value[0]) != 0) {
        return;
    }
    // Any attribute name other than Jinzhi gets the wording for bit numbers.
    const bool registers = std::strcmp(attr, "Jinzhi") == 0;
    sink.Warn("radix-zero", where,
              "attribute " + std::string(attr) + "=" + Quoted(value) +
                  " names no number base the driver knows (only a first letter " + RadixLetters() +
                  " in small letters counts); it reads 0, so " +
                  (registers ? "register numbers of this entry have no base (mbhost reads them as decimal), and "
                               "under address mode 2 its bit tags are converted without BaseAddr"
                             : "bit numbers of this entry have no base (mbhost reads them as decimal)"));
}

} // namespace check
} // namespace host
