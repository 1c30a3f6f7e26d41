// Register numbers in the 4xxxx notation and counted from 1; see
// register_notation.h.
#include "cli/register_notation.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace host {
namespace {

// Turns register text into the plain wire form, and a wire address into its written forms.
// ToWireForm sends digit notation to NotationToWire and, with oneBased, plain addresses to
// PlainOneBasedToWire. Both find the table in kTableDigits, read the number with ReadDecimal and
// finish in FromOneBased, which subtracts 1 and carries any bit and station over unparsed. Nothing
// is kept between calls; a false result leaves its reason in *error.
struct TableDigit {
    char digit;
    const char *plain; // the plain table name
};

// Searched by digit and by name. The digit 2 has no entry, so 20001 fails in NotationToWire.
const TableDigit kTableDigits[] = {{'0', "coil"}, {'1', "di"}, {'3', "ir"}, {'4', "hr"}};

constexpr uint32_t kLastOneBased = kPlainMaxNumber + 1; // 65536
constexpr uint32_t kLastFiveDigit = 9999;
constexpr size_t kFiveDigits = 5;
constexpr size_t kSixDigits = 6;

const TableDigit *TableOfDigit(char digit) {
    for (const TableDigit &t : kTableDigits) {
        if (t.digit == digit) {
            return &t;
        }
    }
    return nullptr;
}

const TableDigit *TableOfPlain(const std::string &plain) {
    for (const TableDigit &t : kTableDigits) {
        if (plain == t.plain) {
            return &t;
        }
    }
    return nullptr;
}

bool AllDigits(const std::string &text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The address part before ".BIT" and "@STATION".
size_t HeadLength(const std::string &text) {
    const size_t end = text.find_first_of(".@");
    return end == std::string::npos ? text.size() : end;
}

bool IsXForm(const std::string &head) { return head.size() >= 2 && (head[1] == 'x' || head[1] == 'X'); }

// Decimal, at most kLastOneBased; false when it is not.
bool ReadDecimal(const std::string &digits, uint32_t *value) {
    // std::stoul throws on overflow, so the length is checked first: six digits reach 999999 at
    // most. Leading zeros count towards the six.
    if (!AllDigits(digits) || digits.size() > kSixDigits) {
        return false;
    }
    *value = static_cast<uint32_t>(std::stoul(digits));
    return *value <= kLastOneBased;
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// A register counted from 1 onto the wire: the plain form.
bool FromOneBased(const std::string &text, const char *plain, uint32_t number, std::string *wire, std::string *error) {
    // Zero must be refused before the subtraction below, where the unsigned number would wrap:
    // 40000 reads as register 0.
    if (number == 0 || number > kLastOneBased) {
        *error = "in " + Quoted(text) + ": registers counted from 1 run from 1 to 65536 (wire address 0 to 65535)";
        return false;
    }
    *wire = std::string(plain) + ":" + std::to_string(number - 1) + text.substr(HeadLength(text));
    return true;
}

bool NotationToWire(const std::string &text, std::string *wire, std::string *error) {
    const std::string head = text.substr(0, HeadLength(text));
    // IsRegisterNotation has already required two characters or more, so head has a first digit
    // here.
    const TableDigit *table = TableOfDigit(head[0]);
    const std::string in = "in " + Quoted(text) + ": ";
    if (table == nullptr) {
        *error = in +
                 "the first digit names the table: 0 coils, 1 discrete inputs, 3 input registers, 4 holding "
                 "registers";
        return false;
    }
    uint32_t number = 0;
    const std::string digits = IsXForm(head) ? head.substr(2) : head.substr(1);
    // The x form takes one to six digits after the x; the digit-only form must be exactly five or
    // six long, table digit included, so 4001 fails.
    if (IsXForm(head) ? !ReadDecimal(digits, &number)
                      : (head.size() != kFiveDigits && head.size() != kSixDigits) || !ReadDecimal(digits, &number)) {
        *error = in +
                 "expected a register in 4xxxx notation: 40101 (five digits, register 1 to 9999), 400101 (six, "
                 "1 to 65536) or 4x101, the table digit first";
        return false;
    }
    return FromOneBased(text, table->plain, number, wire, error);
}

bool PlainOneBasedToWire(const std::string &text, std::string *wire, std::string *error) {
    const size_t colon = text.find(':');
    std::string table = text.substr(0, colon);
    for (char &c : table) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // HeadLength counts from the start of the text, so the table and colon come off: hr:101.3
    // gives 6 - 2 - 1 = 3 characters, 101.
    const std::string number = text.substr(colon + 1, HeadLength(text) - colon - 1);
    uint32_t value = 0;
    if (TableOfPlain(table) == nullptr || !ReadDecimal(number, &value)) {
        *error = "in " + Quoted(text) + ": with --one-based a plain address is " + table +
                 ":N, N a decimal register number 1 to 65536";
        return false;
    }
    return FromOneBased(text, TableOfPlain(table)->plain, value, wire, error);
}

} // namespace

bool IsRegisterNotation(const std::string &text) {
    const std::string head = text.substr(0, HeadLength(text));
    // An x after a leading digit is never hexadecimal here: 0x10 is coil register 10, wire address
    // 9.
    return AllDigits(head) ? head.size() >= 2 : IsXForm(head) && std::isdigit(static_cast<unsigned char>(head[0]));
}

bool ToWireForm(const std::string &text, bool oneBased, std::string *wire, std::string *error) {
    // Tested before oneBased because these notations count from 1 anyway; 40101 becomes hr:100
    // with or without the flag.
    if (IsRegisterNotation(text)) {
        return NotationToWire(text, wire, error);
    }
    if (oneBased && LooksPlain(text)) {
        return PlainOneBasedToWire(text, wire, error);
    }
    *wire = text;
    return true;
}

std::string NotationForms(const PlainAddress &a) {
    const TableDigit *table = TableOfPlain(a.Table);
    const uint32_t register1 = a.Number + 1;
    std::string forms = a.Table + ":" + std::to_string(a.Number) + " (wire), " + a.Table + ":" +
                        std::to_string(register1) + " (--one-based)";
    if (table == nullptr) {
        return forms;
    }
    // The longest form fits: table digit, x, ten digits of a uint32_t and the terminator make 13.
    char text[16];
    // From register 10000 on, %04u would print five digits and merely repeat the six-digit form
    // below.
    if (register1 <= kLastFiveDigit) {
        std::snprintf(text, sizeof text, "%c%04u", table->digit, register1);
        forms += std::string(", ") + text;
    }
    std::snprintf(text, sizeof text, "%c%05u", table->digit, register1);
    forms += std::string(", ") + text;
    std::snprintf(text, sizeof text, "%cx%04u", table->digit, register1);
    return forms + ", " + text;
}

} // namespace host
