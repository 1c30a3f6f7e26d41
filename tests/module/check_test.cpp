// mbhost check over small maps on disk: each rule with a map that trips it
// and, where a limit is involved, one just inside it that checks clean; the
// XML error's code and counters; the summary the driver's conversion gives;
// the output for tools; the sample map.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "check/check.h"
#include "check/check_internal.h"
#include "mbrtu/host.h"
#include "regmap/loader.h"
#include "temp_dir.h"

namespace {

using host::CheckMapFile;
using host::CheckMessage;
using host::CheckReport;
using host::CheckSeverity;

// Expected statuses for the tests below. The flow is the same nearly throughout: small builders
// put a map together as text, CheckText writes it to a temporary directory and runs the check, and
// the tests look for a message, compare the exit status or read the summary in the report. The
// table of rule cases is used twice, once for the messages it must give and once to compare the
// check's summary with what MB_LoadRegMap leaves in a RegMap, so a new row has to satisfy both.
constexpr int kClean = host::kCheckClean;
constexpr int kWarnings = host::kCheckWarnings;
constexpr int kErrors = host::kCheckErrors;

// Fragments: a clean plc of type T whose single word entry D holds 0..99 in
// the holding registers from offset 0.
const std::string kArea = R"(<Area AreaType="0" RelReg="4" BaseAddr="0" Range="0 99"/>)";
// The same table as kArea but based at 100, so it reaches Modbus numbers 100 to 199. A row that
// needs a second entry without also tripping shared-numbers uses this one.
const std::string kOtherArea = R"(<Area AreaType="0" RelReg="4" BaseAddr="100" Range="0 99"/>)";
// `more` goes straight after the Jinzhi attribute, so it must begin with a blank, as in "
// BJinzhi=\"o\"". Nothing is escaped. Passing "" for `areas` gives a res with no children at all,
// which the res-no-area rule needs.
std::string Res(const std::string &reg, const std::string &areas = kArea, const std::string &more = "") {
    return "<res Reg=\"" + reg + "\" Jinzhi=\"d\"" + more + ">" + areas + "</res>";
}
// The attributes are written as given and in the given order. The order matters: a ResCount that
// is not the first attribute of its list is a case of its own (rescount-position), so the builder
// must not sort or complete them.
std::string List(const std::string &name, const std::string &attrs, const std::string &children) {
    return "<" + name + (attrs.empty() ? "" : " " + attrs) + ">" + children + "</" + name + ">";
}
// The count is plain text and is not derived from the children, so a row can make the two
// disagree. Words(Res("D") + Res("E")) claims 1 and holds 2, which is the list-overfull case; a
// map meant to be clean with two entries has to pass "2".
std::string Words(const std::string &children, const std::string &count = "1") {
    return List("wordaddr", "ResCount=\"" + count + "\"", children);
}
// The default area of Res lies in table 4, which the bit list accepts only for a bit inside a
// register. A clean bit entry therefore needs its own area, such as one with RelReg="0".
std::string Bits(const std::string &children, const std::string &count = "1") {
    return List("bitaddr", "ResCount=\"" + count + "\"", children);
}
// All three values are given, and 100 stays below the 126 at which maxreadlen-high starts, so
// these attributes add no message of their own to a row about something else.
const std::string kPlcValues = R"(AddrCalcuMode="0" MaxReadLen="100" MaxSpacing="5")";
// `values` replaces the whole attribute string and is not merged with the default. A caller that
// passes only a mode and a block length thus leaves MaxSpacing out, which gives a value-inherited
// warning once an earlier plc in the file has set it.
std::string Plc(const std::string &children, const std::string &values = kPlcValues, const std::string &type = "T") {
    return "<plc plctype=\"" + type + "\" " + values + ">" + children + "</plc>";
}
std::string Root(const std::string &children) { return "<?xml version=\"1.0\"?>\n<map>" + children + "</map>\n"; }
std::string Map(const std::string &lists, const std::string &values = kPlcValues) { return Root(Plc(lists, values)); }
// Area i holds 10 * i to 10 * i + 9, so the third one holds 20 to 29. The ranges do not overlap,
// which leaves the number of areas as the one thing that differs between the row with 30 and the
// row with 31.
std::string Areas(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "<Area RelReg=\"4\" Range=\"" + std::to_string(i * 10) + " " + std::to_string(i * 10 + 9) + "\"/>";
    }
    return out;
}
// Meant to stand in for kPlcValues. It gives no MaxSpacing, so a test that looks at the spacing
// appends that attribute itself.
std::string Mode(int mode) { return "AddrCalcuMode=\"" + std::to_string(mode) + "\" MaxReadLen=\"100\""; }

// Built while the file's globals are initialised, from kArea and kPlcValues through the default
// arguments. Globals of one source file are initialised in the order they are written, so this
// line must stay below both of them and above the case table that uses it.
const std::string kClean1 = Map(Words(Res("D")));

// An empty plcType checks each type in the map, a name only that one. The directory is a local, so
// it outlives the check that reads the file, and the report is returned by value and does not
// depend on it.
CheckReport CheckText(const std::string &text, const std::string &plcType = "") {
    testfs::TempDir dir;
    return CheckMapFile(dir.Write(MBRTU_MAP_FILE_NAME, text), plcType);
}

// The code must match exactly, while `text` may be any part of "WHERE: TEXT", so one search string
// can cover the end of the place and the start of the message. The first match wins. The pointer
// leads into report.Messages: keep the report in a named variable for as long as the pointer is
// used.
const CheckMessage *FindMessage(const CheckReport &report, const std::string &code, const std::string &text) {
    for (const CheckMessage &m : report.Messages) {
        if (m.Code == code && (m.Where + ": " + m.Text).find(text) != std::string::npos) {
            return &m;
        }
    }
    return nullptr;
}

// Serves the failure output: when an expected message is absent, the list of those that did come
// usually shows why.
std::string AllMessages(const CheckReport &report) {
    std::string out;
    for (const CheckMessage &m : report.Messages) {
        out += "  [" + m.Code + "] " + m.Where + ": " + m.Text + "\n";
    }
    return out;
}

// The text is a std::string because rows join fragments and some hold NUL bytes, which a C string
// would cut off. The other strings are bare pointers, so they must point to literals or to globals
// such as kLongTypeWords that live as long as the tests.
struct RuleCase {
    const char *what;
    std::string text;
    const char *code;  // nullptr: the map checks clean
    const char *words; // a part of "WHERE: TEXT"
    int status;
    const char *plcType = "";
};

// The text as UTF-16, little-endian, with or without a byte-order mark.
std::string Utf16(const std::string &text, bool mark) {
    // The mark is the byte FF followed by FE, which is the little-endian order. The loop below
    // follows each character with a zero byte, so '<' becomes 3C 00. That is correct for ASCII
    // text only, which the maps here are.
    std::string out = mark ? std::string("\xFF\xFE") : std::string();
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}
// Made with a count and a character because a string built from the literal "\0" would stop at its
// first byte and be empty.
const std::string kNul(1, '\0');

// 130 characters against the 127 that are kept. The row that uses it also puts a plc of exactly
// this type into the map, so the expected message is about the length and not about a type that is
// absent.
const std::string kLongType(130, 't');
const std::string kLongTypeWords =
    "the PLC type asked for, \"" + kLongType + "\", has 130 characters; the driver keeps at most 127";

// Test listings show the case by what it checks, not as raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.what; }

// Where a number is expected, it can be worked out. One byte keeps 300 - 256 = 44, which is the 44
// of the ResCount, AreaType and MaxReadLen rows. An area based at 65000 reaches 65536 at number
// 536. With 16 bits per number, number 4095 ends at 4095 * 16 + 15 = 65535 and number 4096 at
// 65551; with 8 bits, number 8191 ends at 8191 * 8 + 7 = 65535. A double register takes two
// offsets, so number 32768 starts at 65536.
const RuleCase kRuleCases[] = {
    {"a clean map", kClean1, nullptr, "", kClean},

    // Errors: the driver fails to initialise or loses entries.
    {"XML malformed", "<map><plc plctype=\"T\"></map>", "xml-error", "XML error 21", kErrors},
    {"byte-order mark", "\xEF\xBB\xBF" + kClean1, "xml-error", "byte-order mark", kErrors},
    {"empty file", "", "file-empty", "empty", kErrors},
    {"more res than ResCount", Map(Words(Res("D") + Res("E"))), "list-overfull",
     "wordaddr (1st list): this list holds 2 elements but its ResCount=\"1\" gives 1: the driver stops at the 2nd",
     kErrors},
    {"more res than the count an earlier list left",
     Map(Words(Res("D"), "1") + List("bitaddr", "", Res("M") + Res("N", kOtherArea))), "list-overfull",
     "this list holds 2 elements but it has no ResCount of its own and is read with the count", kErrors},
    {"ResCount equal to the res count", Map(Words(Res("D") + Res("E", kOtherArea), "2")), nullptr, "", kClean},
    {"two entries on the same registers", Map(Words(Res("D") + Res("E"), "2")), "shared-numbers",
     "wordaddr > res 2 (E) > Area 1: this area reaches Modbus numbers 0 to 99 of the holding registers, which wordaddr "
     "> res 1 (D) > Area 1 reaches too: tags of D and E read and write the same registers",
     kWarnings},
    {"two entries on the same numbers of different tables",
     Map(Words(Res("D") + Res("E", R"(<Area AreaType="0" RelReg="3" BaseAddr="0" Range="0 99"/>)"), "2")), nullptr, "",
     kClean},
    {"two entries on numbers that only touch",
     Map(Words(Res("D") + Res("E", R"(<Area AreaType="0" RelReg="4" BaseAddr="99" Range="0 9"/>)"), "2")),
     "shared-numbers", "Modbus numbers 99 to 99 of the holding registers", kWarnings},
    {"a word and a byte entry on the same registers",
     Map(Words(Res("D")) + List("byteaddr", "ResCount=\"1\"", Res("D"))), nullptr, "", kClean},
    {"ResCount above the res count", Map(Words(Res("D"), "3")), nullptr, "", kClean},
    {"res without children", Map(Words(Res("D", "") + Res("E"), "2")), "res-no-area",
     "res Reg=\"D\" (entry 1): this res has no Area", kErrors},
    {"res with children but no Area", Map(Words(Res("D", "<Aera Range=\"0 9\"/>"))), "res-no-area",
     "has no Area element", kErrors},
    {"31 areas", Map(Words(Res("D", Areas(31)))), "res-too-many-areas", "has 31 areas", kErrors},
    {"30 areas", Map(Words(Res("D", Areas(30)))), nullptr, "", kClean},
    {"list without ResCount", Map(List("wordaddr", "", Res("D"))), "list-no-count", "skips this list", kErrors},
    {"ResCount 0", Map(Words(Res("D"), "0")), "list-no-count", "its ResCount \"0\" gives 0", kErrors},
    {"no plc of the requested type", kClean1, "no-plc", "no plc element has plctype \"Other\"", kErrors, "Other"},
    {"requested type longer than the driver keeps", Root(Plc(Words(Res("D")), kPlcValues, kLongType)),
     "plc-type-too-long", kLongTypeWords.c_str(), kErrors, kLongType.c_str()},
    {"root without plc", Root("<other/>"), "no-plc", "holds no plc element", kErrors},
    {"root without children", "<map/>", "no-plc", "no child element", kErrors},
    {"load fails on the last list", Map(Words(Res("D")) + Bits(Res("M") + Res("N"))), "load-failed",
     "the last list the driver reads, plc \"T\" > bitaddr (2nd list), fails: it has more entries than its count",
     kErrors},
    {"plc without lists", Map(""), "load-failed", "the plc element has no child element", kErrors},
    {"last list empty", Map(Words(Res("D")) + Bits("")), "list-empty", "the load fails", kErrors},
    {"earlier list empty", Map(Bits("") + Words(Res("D"))), "list-empty", "bitaddr (1st list): this list has no res",
     kWarnings},
    {"list too large to set up", Map(Words(Res("D"), "70000")), "list-not-allocated", "count of 70000", kErrors},

    // Names the driver passes over.
    {"misspelt Area attribute", Map(Words(Res("D", R"(<Area RelReg="4" Basaddr="10" Range="0 9"/>)"))),
     "unknown-attribute",
     "res Reg=\"D\" (entry 1) > Area 1: attribute \"Basaddr\" is not known and is ignored; did you mean \"BaseAddr\"?",
     kWarnings},
    {"misspelt plc attribute", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadlen="100")"), "unknown-attribute",
     "did you mean \"MaxReadLen\"?", kWarnings},
    {"misspelt list attribute", Map(List("wordaddr", R"(ResCount="1" ResCnt="1")", Res("D"))), "unknown-attribute",
     "did you mean \"ResCount\"?", kWarnings},
    {"misspelt res attribute", Map(Words(Res("D", kArea, " BJinzi=\"d\""))), "unknown-attribute",
     "did you mean \"BJinzhi\"?", kWarnings},
    {"unknown name far from every keyword", Map(Words(Res("D", kArea, " colour=\"red\""))), "unknown-attribute",
     "\"colour\" is not known and is ignored", kWarnings},
    {"keyword of the format the loader does not read", Root(Plc(Words(Res("D")), kPlcValues + " plcdesc=\"x\"")),
     nullptr, "", kClean},
    {"attribute on the wrong element", Map(Words(Res("D", kArea, " Range=\"0 9\""))), "attribute-misplaced",
     "attribute \"Range\" belongs to Area; on res it is ignored", kWarnings},
    {"attribute given twice", Map(Words(Res("D", R"(<Area RelReg="4" RelReg="3" Range="0 9"/>)"))),
     "attribute-repeated", "the driver uses the last value", kWarnings},
    {"misspelt list element", Map(Words(Res("D")) + List("Bitaddr", "ResCount=\"1\"", Res("M"))), "unknown-element",
     "Bitaddr (2nd child): element \"Bitaddr\" is not known here; the driver ignores it, but its ResCount still sets",
     kWarnings},
    {"misspelt res element", Map(Words(Res("D") + "<ress Reg=\"E\"/>", "2")), "unknown-element",
     "ress (entry 2): element \"ress\" is not known here; it takes entry slot 2, which stays empty; did you mean "
     "\"res\"?",
     kWarnings},
    {"misspelt Area element", Map(Words(Res("D", kArea + "<area Range=\"100 199\"/>"))), "unknown-element",
     "area (area slot 2): element \"area\" is not known here; it takes area slot 2", kWarnings},
    {"plc in capitals", Root(Plc(Words(Res("D"))) + "<PLC plctype=\"U\"/>"), "unknown-element",
     "element \"PLC\" is not plc (names are case-sensitive)", kWarnings},

    // ResCount.
    {"ResCount not first, count from the list before",
     Map(Words(Res("D")) +
         List("bitaddr", R"(Jinzhi="d" ResCount="1")", Res("M", R"(<Area RelReg="0" Range="0 9"/>)"))),
     "rescount-position", "read with the count 1 that the ResCount of wordaddr (1st list) left", kWarnings},
    {"ResCount not first in the first list", Map(List("wordaddr", R"(x="1" ResCount="1")", Res("D"))),
     "rescount-position", "reads it only there: the list has no count", kErrors},
    {"list without ResCount after one with",
     Map(Words(Res("D")) + List("bitaddr", "", Res("M", R"(<Area RelReg="0" Range="0 9"/>)"))), "rescount-missing",
     "bitaddr (2nd list): this list has no ResCount", kWarnings},
    {"ResCount above 255", Map(Words(Res("D"), "300")), "rescount-too-large", "searches only the first 44 entries",
     kWarnings},
    {"ResCount 255", Map(Words(Res("D"), "255")), nullptr, "", kClean},

    // Entries the driver can never find.
    {"name of 9 characters", Map(Words(Res("ABCDEFGHI"))), "name-too-long", "has 9 characters", kWarnings},
    {"name of 8 characters", Map(Words(Res("ABCDEFGH"))), nullptr, "", kClean},
    {"res without Reg", Map(Words("<res Jinzhi=\"d\">" + kArea + "</res>")), "res-no-name", "has no Reg", kWarnings},
    {"same name twice in a list", Map(Words(Res("D") + Res("E") + Res("D"), "3")), "duplicate-name",
     "res Reg=\"D\" (entry 3): entry 1 of this list has the same name", kWarnings},
    {"same name in two lists", Map(Words(Res("D")) + Bits(Res("D", R"(<Area RelReg="0" Range="0 9"/>)"))), nullptr, "",
     kClean},
    {"overlapping areas", Map(Words(Res("D", kArea + R"(<Area RelReg="3" Range="50 149"/>)"))), "area-overlap",
     "Area 2: register numbers 50 to 99 of this area are also held by Area 1", kWarnings},
    {"area hidden whole", Map(Words(Res("D", kArea + R"(<Area RelReg="3" Range="10 20"/>)"))), "area-overlap",
     "this area is never used", kWarnings},
    {"adjacent areas", Map(Words(Res("D", kArea + R"(<Area RelReg="3" Range="100 199"/>)"))), nullptr, "", kClean},

    // Values the loader reads otherwise than written.
    {"Range with one number", Map(Words(Res("D", R"(<Area RelReg="4" Range="5"/>)"))), "range-one-number",
     "the area holds the one number 5", kWarnings},
    {"Range with a blank in front", Map(Words(Res("D", R"(<Area RelReg="4" Range=" 100 199"/>)"))), "range-format",
     "reads it as 100 to 100", kWarnings},
    {"Range with a dash", Map(Words(Res("D", R"(<Area RelReg="4" Range="100-199"/>)"))), "range-format",
     "reads it as 100 to 100", kWarnings},
    {"Range reversed", Map(Words(Res("D", R"(<Area RelReg="4" Range="200 100"/>)"))), "range-reversed",
     "holds no register number", kWarnings},
    {"Area without Range", Map(Words(Res("D", R"(<Area RelReg="4"/>)"))), "range-missing",
     "holds the one register number 0", kWarnings},
    {"Jinzhi in capitals", Map(Words("<res Reg=\"D\" Jinzhi=\"D\">" + kArea + "</res>")), "radix-zero",
     "attribute Jinzhi=\"D\" names no number base", kWarnings},
    {"BJinzhi unknown", Map(Words(Res("D", kArea, " BJinzhi=\"b\""))), "radix-zero",
     "BJinzhi=\"b\" names no number base the driver knows (only a first letter d, h or o in small letters counts)",
     kWarnings},
    {"Jinzhi spelt out", Map(Words("<res Reg=\"D\" Jinzhi=\"dec\">" + kArea + "</res>")), nullptr, "", kClean},
    {"number with a typing error", Map(Words(Res("D", R"(<Area RelReg="4" AreaType="1o" Range="0 9"/>)"))),
     "number-format", "AreaType=\"1o\" is not a decimal number; the driver reads it as 1", kWarnings},
    {"BaseAddr with a capital X", Map(Words(Res("D", R"(<Area RelReg="4" BaseAddr="0X10" Range="0 9"/>)"))),
     "number-format", "reads it as 0", kWarnings},
    {"BaseAddr in hexadecimal", Map(Words(Res("D", R"(<Area RelReg="4x" BaseAddr="0x1F" Range="0 9"/>)"))), nullptr, "",
     kClean},
    {"byte value beyond 8 bits", Map(Words(Res("D", R"(<Area RelReg="4" AreaType="300" Range="0 9"/>)"))), "number-cut",
     "does not fit in 8 bits; the driver keeps 44", kWarnings},
    {"mode beyond 3", Map(Words(Res("D")), R"(AddrCalcuMode="7" MaxReadLen="100")"), "mode-unknown",
     "AddrCalcuMode 7 is none of the modes", kWarnings},
    {"dword 3", Map(Words(Res("D", R"(<Area RelReg="4" dword="3" Range="0 9"/>)"))), "value-unknown",
     "dword=\"3\" means nothing", kWarnings},
    {"BInW 2", Map(Words(Res("D", R"(<Area RelReg="4" BInW="2" Range="0 9"/>)"))), "value-unknown",
     "BInW=\"2\" is neither 0 nor 1", kWarnings},

    // Table codes, by the kind the conversion gives.
    {"register table in the bit list", Map(Bits(Res("M", kArea))), "table-code",
     "RelReg=\"4\", which no reader or writer of the driver accepts here: a tag of the bit list (bitaddr) becomes a "
     "bit",
     kWarnings},
    {"bit inside a register under mode 2",
     Map(Bits(Res("D", R"(<Area RelReg="4" BInW="1" Range="0 99"/>)"), "1"), Mode(2)), nullptr, "", kClean},
    {"bit table in the word list", Map(Words(Res("D", R"(<Area RelReg="0" Range="0 99"/>)"))), "table-code",
     "registers take the tables 3, 4, 6, G and X", kWarnings},
    {"no RelReg", Map(Words(Res("D", R"(<Area Range="0 99"/>)"))), "table-code", "no RelReg (table code NUL)",
     kWarnings},
    {"table code of no reader", Map(Words(Res("D", R"(<Area RelReg="7" Range="0 99"/>)"))), "table-code",
     "RelReg=\"7\"", kWarnings},
    {"read-only register table", Map(Words(Res("D", R"(<Area RelReg="G" Range="0 99"/>)"))), nullptr, "", kClean},

    // Offsets past the wire's 16 bits.
    {"offsets past 65535", Map(Words(Res("D", R"(<Area RelReg="4" BaseAddr="65000" Range="0 1000"/>)"))), "offset-wrap",
     "run from 65000 to 66000 under address mode 0, past 65535: the wire keeps 16 bits, so from register "
     "number 536 on",
     kWarnings},
    {"offsets up to 65535", Map(Words(Res("D", R"(<Area RelReg="4" BaseAddr="65000" Range="0 535"/>)"))), nullptr, "",
     kClean},
    {"double registers past 65535",
     Map(List("dwordaddr", "ResCount=\"1\"", Res("DL", R"(<Area RelReg="4" dword="1" Range="0 32768"/>)"))),
     "offset-wrap", "from register number 32768 on", kWarnings},
    {"mode 3 bits up to 65535", Map(Bits(Res("R", R"(<Area RelReg="0" Range="0 4095"/>)")), Mode(3)), nullptr, "",
     kClean},
    {"mode 3 bits past 65535", Map(Bits(Res("R", R"(<Area RelReg="0" Range="0 4096"/>)")), Mode(3)), "offset-wrap",
     "run from 0 to 65551", kWarnings},
    {"mode 1 bits, 8 per number", Map(Bits(Res("I", R"(<Area RelReg="1" Range="0 8191"/>)")), Mode(1)), nullptr, "",
     kClean},
    {"mode 1 bits past 65535", Map(Bits(Res("I", R"(<Area RelReg="1" Range="0 8192"/>)")), Mode(1)), "offset-wrap",
     "from register number 8192 on", kWarnings},

    // Block length.
    {"MaxReadLen 125", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="125")"), nullptr, "", kClean},
    {"MaxReadLen 126", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="126")"), "maxreadlen-high",
     "the block length is 126", kWarnings},
    {"MaxReadLen 200: requests are cut all the same", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="200")"),
     "maxreadlen-high", "the driver cuts every request at the Modbus limits", kWarnings},
    {"no MaxReadLen: the preset 127", Map(Words(Res("D")), R"(AddrCalcuMode="0")"), "maxreadlen-high",
     "the block length is 127 (this plc gives no usable MaxReadLen", kWarnings},
    {"MaxReadLen 256", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="256")"), "maxreadlen-zero",
     "has 0 in its low 8 bits", kWarnings},
    {"MaxReadLen 300", Map(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="300")"), "maxreadlen-cut",
     "the driver keeps 44", kWarnings},

    // The plc elements of the file.
    {"values left to an earlier plc",
     Root(Plc(Words(Res("D")), kPlcValues, "A") + Plc(Words(Res("D")), R"(AddrCalcuMode="0" MaxReadLen="100")")),
     "value-inherited", "gives no MaxSpacing, so it keeps MaxSpacing=\"5\" from plc \"A\"", kWarnings, "T"},
    {"plc of a type seen before", Root(Plc(Words(Res("D"))) + Plc(Words(Res("D")))), "plc-repeated",
     "plc \"T\" (2nd plc): the 1st plc has the same plctype", kWarnings},
    {"plc without plctype", Root(Plc(Words(Res("D"))) + "<plc/>"), "plc-no-type", "no connection can select it",
     kWarnings, "T"},
    {"plctype longer than the driver compares",
     Root(Plc(Words(Res("D"))) + Plc(Words(Res("D")), kPlcValues, std::string(128, 't'))), "plc-type-too-long",
     "plctype has 128 characters", kWarnings},
    {"list replaced by a later one", Map(Words(Res("D")) + Words(Res("E"))), "list-replaced",
     "wordaddr (1st list): a later wordaddr, plc \"T\" > wordaddr (2nd list), replaces this list", kWarnings},

    // Bytes the parser's codes do not name.
    {"UTF-16 with a byte-order mark", Utf16(kClean1, true), "xml-error",
     "XML error 16, a malformed attribute in a start tag (a missing '=' or quote, a comment inside a tag), or text "
     "before the first element; the parse stopped at line 1, column 1; the file is UTF-16 text (what Notepad saves "
     "as \"Unicode\")",
     kErrors},
    {"UTF-16 without one", Utf16(kClean1, false), "utf-16", "save it as UTF-8 without a byte-order mark, or as ANSI",
     kErrors},
    {"a NUL byte inside an element", "<?xml version=\"1.0\"?>\n<map><plc" + kNul + " plctype=\"T\"/></map>\n",
     "xml-error", "the file holds a NUL byte at line 2, column 10, where the driver's parser takes the text to end",
     kErrors},
    {"a NUL byte after the root", kClean1 + kNul + "<more/>\n", "nul-byte",
     "NUL byte at line 3, column 1, where the driver's parser takes the text to end: the 8 bytes after it are never "
     "read",
     kWarnings},
    {"a DOCTYPE with an internal subset",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE map [\n<!ENTITY e \"x\">\n]>\n" + kClean1.substr(kClean1.find("<map>")),
     "doctype-subset", "a DOCTYPE with an internal subset ('[' ... ']'), which the driver's parser does not read",
     kErrors},
};

// Holds no state: each row becomes a test of its own, so one failing map does not hide the result
// of the others.
class CheckRules : public testing::TestWithParam<RuleCase> {};

// A row with a code asks for at least one fitting message and tolerates others beside it, whereas
// a row without one tolerates no message whatsoever. A new check that fires on one of the clean
// maps therefore shows up in the clean rows.
TEST_P(CheckRules, ReportsWhatTheDriverMakesOfTheMap) {
    const RuleCase &c = GetParam();
    const CheckReport report = CheckText(c.text, c.plcType);
    if (c.code == nullptr) {
        EXPECT_TRUE(report.Messages.empty()) << AllMessages(report);
    } else {
        EXPECT_NE(FindMessage(report, c.code, c.words), nullptr)
            << "no [" << c.code << "] with \"" << c.words << "\" among:\n"
            << AllMessages(report);
    }
    // Judged over the whole report and not just the message found. This catches a map that gives
    // its expected warning but also an error nobody meant it to have.
    EXPECT_EQ(host::CheckExitStatus(report), c.status) << AllMessages(report);
}

// The third argument turns the description of a row into its test name.
INSTANTIATE_TEST_SUITE_P(Rules, CheckRules, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase> &param) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once. "ResCount 0" becomes ResCount_0, so two
                             // descriptions that differ in nothing but punctuation would end up
                             // with the same name.
                             std::string name;
                             for (const char *p = param.param.what; *p != '\0'; ++p) {
                                 // The cast is needed because isalnum is undefined for a negative
                                 // value, which a plain char above 127 can be.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(CheckXml, ReportsTheLibraryCodeAndTheParserCounters) {
    // '<', 'r' and '>' advance the column to 3; the line feed before the
    // wrong end tag is whitespace between markup and counts one line. The
    // line feed resets no column, so only the true position is 2:1.
    const CheckReport report = CheckText("<r>\n</R>");
    const CheckMessage *m = FindMessage(report, "xml-error", "XML error 20");
    // ASSERT and not EXPECT, because the lines below read through the pointer and the test has to
    // end here if no message was found.
    ASSERT_NE(m, nullptr) << AllMessages(report);
    EXPECT_EQ(m->Stop.XmlCode, 20);
    EXPECT_EQ(m->Stop.ParserLine, 1);
    EXPECT_EQ(m->Stop.ParserColumn, 3);
    EXPECT_EQ(m->Stop.Line, 2);
    EXPECT_EQ(m->Stop.Column, 1);
    EXPECT_NE(m->Text.find("stopped at line 2, column 1"), std::string::npos) << m->Text;
    EXPECT_NE(m->Text.find("does not match"), std::string::npos) << m->Text;
}

// A header comment of 60 lines, as the sample map has: the parser's line
// counter skips every line feed inside it, the position from the file does
// not. Line 68 is "    <Area RelReg="4" Range"0 99"/>", whose missing '='
// leaves the parse at the quote in column 27.
TEST(CheckXml, PositionCountsTheLinesOfALongComment) {
    std::string text = "<?xml version=\"1.0\"?>\n<!--\n";
    // Sixty lines make the two ways of counting differ by far more than an off-by-one slip could
    // explain.
    for (int i = 1; i <= 60; ++i) {
        text += "  header line " + std::to_string(i) + "\n";
    }
    text +=
        "-->\n<map>\n<plc plctype=\"T\">\n<wordaddr ResCount=\"1\">\n<res Reg=\"D\" Jinzhi=\"d\">\n"
        "    <Area RelReg=\"4\" Range\"0 99\"/>\n</res>\n</wordaddr>\n</plc>\n</map>\n";
    const CheckReport report = CheckText(text);
    const CheckMessage *m = FindMessage(report, "xml-error", "XML error 21");
    ASSERT_NE(m, nullptr) << AllMessages(report);
    EXPECT_EQ(m->Stop.Line, 68);
    EXPECT_EQ(m->Stop.Column, 27);
    EXPECT_EQ(m->Stop.ParserLine, 6); // the line feeds between markup only
    EXPECT_NE(m->Text.find("stopped at line 68, column 27"), std::string::npos) << m->Text;
}

// No such file is created. The expected message is about the length of the path, not about a file
// that cannot be opened.
TEST(CheckXml, RefusesAPathLongerThanTheDriverTakes) {
    const CheckReport report = CheckMapFile(std::string(260, 'p'), "");
    EXPECT_NE(FindMessage(report, "path-too-long", "260 bytes"), nullptr) << AllMessages(report);
    EXPECT_EQ(host::CheckExitStatus(report), kErrors);
}

// The directory exists and only the file in it does not, so the failure comes from opening the
// file itself.
TEST(CheckXml, MissingFileCannotBeOpened) {
    testfs::TempDir dir;
    const CheckReport report = CheckMapFile((dir.Path() / "absent.xml").string(), "");
    EXPECT_NE(FindMessage(report, "file-open", "cannot be opened"), nullptr) << AllMessages(report);
    EXPECT_EQ(host::CheckExitStatus(report), kErrors);
}

// The areas are converted by the module; without one the check says so and
// fails instead of showing areas that nothing converted.
TEST(CheckXml, AModuleThatDoesNotLoadIsAnError) {
    // The map has nothing wrong with it, so the error can only come from the module path given as
    // the third argument. The other tests leave that argument out.
    testfs::TempDir dir;
    const std::string map = dir.Write(MBRTU_MAP_FILE_NAME, Map(Words(Res("D", R"(<Area RelReg="4" Range="0 9"/>)"))));
    const CheckReport report = CheckMapFile(map, "", (dir.Path() / "absent-module.so").string());
    EXPECT_NE(FindMessage(report, "module-failed", "cannot load the module"), nullptr) << AllMessages(report);
    EXPECT_TRUE(report.Types.empty());
    EXPECT_EQ(host::CheckExitStatus(report), kErrors);
}

// The values differ from those of kPlcValues, mode 1 and spacing 7 instead of 0 and 5, so a
// summary that did not take them from this map would be noticed.
TEST(CheckSummary, ShowsTheConversionOfEachArea) {
    const std::string bits = Bits(Res("M", R"(<Area RelReg="0" BaseAddr="0x100" Range="10 19"/>)", " BJinzhi=\"o\""));
    const std::string words = Words(Res("D", R"(<Area RelReg="4" BaseAddr="1000" Range="0 99"/>)"));
    const CheckReport report = CheckText(Map(words + bits, Mode(1) + " MaxSpacing=\"7\""));
    // The words come first in the map, so they are list 0 of the summary and the bits list 1. The
    // size checks are ASSERTs because the test indexes into both vectors afterwards.
    ASSERT_EQ(report.Types.size(), 1u);
    const host::TypeSummary &t = report.Types[0];
    EXPECT_TRUE(t.Loads);
    EXPECT_EQ(t.Mode, 1u);
    EXPECT_EQ(t.MaxReadLen, 100);
    EXPECT_EQ(t.MaxSpacing, 7);
    ASSERT_EQ(t.Lists.size(), 2u);
    // Mode 1: words at B + r/2, so 1000..1049; bits at B + 8r + bit with
    // bits 0..7, so 0x100 + 0 .. 0x100 + 8 * 9 + 7.
    const host::AreaSummary &w = t.Lists[0].Entries.at(0).Areas.at(0);
    EXPECT_EQ(w.Kind, 'W');
    EXPECT_EQ(w.OffsetLow, 1000u);
    // 99 / 2 is 49 in whole numbers: two register numbers share one word under this mode, and 98
    // and 99 both give 1049.
    EXPECT_EQ(w.OffsetHigh, 1049u);
    const host::AreaSummary &b = t.Lists[1].Entries.at(0).Areas.at(0);
    EXPECT_EQ(b.Kind, 'X');
    EXPECT_EQ(b.Table, '0');
    EXPECT_EQ(b.OffsetLow, 256u);
    // The register numbers are counted from the low end of the range, so 10 to 19 become r = 0 to
    // 9 and the last bit lies at 256 + 8 * 9 + 7 = 335.
    EXPECT_EQ(b.OffsetHigh, 256u + 79u);
}

// Covers two different reasons for an area not to convert. LONGNAME9 has nine characters where
// eight is the limit, so its area fails whatever it holds; the second area of D holds 10 to 20,
// all of which the first area, with 0 to 99, already answers for.
TEST(CheckSummary, UnreachableAreasConvertNowhere) {
    const CheckReport report =
        CheckText(Map(Words(Res("LONGNAME9") + Res("D", kArea + R"(<Area RelReg="4" Range="10 20"/>)"), "2")));
    ASSERT_EQ(report.Types.size(), 1u);
    const host::ListSummary &list = report.Types[0].Lists.at(0);
    EXPECT_FALSE(list.Entries.at(0).Areas.at(0).Converts); // the name no tag can carry
    EXPECT_TRUE(list.Entries.at(1).Areas.at(0).Converts);
    EXPECT_FALSE(list.Entries.at(1).Areas.at(1).Converts); // hidden by area 1
}

// The list holds two entries but gives a count of 1, so the load fails. The type must still appear
// in the summary, marked as not loading, rather than be left out.
TEST(CheckSummary, AgreesWithTheLoaderOnAFailedType) {
    const CheckReport report = CheckText(Map(Words(Res("D") + Res("E"))));
    ASSERT_EQ(report.Types.size(), 1u);
    EXPECT_FALSE(report.Types[0].Loads);
    EXPECT_NE(FindMessage(report, "load-failed", "more entries than its count"), nullptr) << AllMessages(report);
}

// Gives the count that belongs to a list's kind letter. Whatever is not W, X or D is taken as the
// byte list, so a new kind needs a case of its own here or it would be compared with the wrong
// count.
int CountOfKind(const RegMap &map, uint8_t kind) {
    switch (kind) {
    case 'W':
        return map.WordCount;
    case 'X':
        return map.BitCount;
    case 'D':
        return map.DwordCount;
    default:
        return map.ByteCount;
    }
}

// The checker reads the file once and runs the loader's reader per type;
// the driver's own load of the file must leave the same for every map here.
void ExpectSameAsTheDriversLoad(const std::string &path, const CheckReport &report, const char *what) {
    for (const host::TypeSummary &t : report.Types) {
        // A fresh map for each type, so that nothing one load leaves behind can reach the next
        // comparison.
        RegMap map{};
        // The preset has to be in place before the load, because a plc without a usable MaxReadLen
        // keeps what it finds. Without this line such a map would show 0 instead of the preset of
        // 127 that the table row expects.
        std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
        // The copy stops one byte short of the array, and the map was zeroed above, so the path
        // ends in a zero byte even when it has to be cut. The type name below is handled the same
        // way.
        std::strncpy(map.MapPath, path.c_str(), sizeof map.MapPath - 1);
        std::strncpy(map.PlcType, t.PlcType.c_str(), sizeof map.PlcType - 1);
        const int32_t loads = MB_LoadRegMap(&map);
        EXPECT_EQ(t.Loads, loads == 1) << what << ", type " << t.PlcType;
        // Compared whether or not the load succeeded: a failed load must leave the same mode,
        // block length, spacing and counts that the summary shows for it.
        EXPECT_EQ(t.Mode, map.AddrCalcuMode) << what;
        EXPECT_EQ(t.MaxReadLen, map.MaxReadLen[0]) << what;
        EXPECT_EQ(t.MaxSpacing, map.MaxSpacing) << what;
        for (const host::ListSummary &l : t.Lists) {
            // The map keeps one count per kind. When a list element occurs twice in a plc, both
            // summaries are compared with that one count, so a row with two wordaddr lists needs
            // the same count in both.
            EXPECT_EQ(l.Count, CountOfKind(map, l.Kind)) << what << ", list " << l.Element;
        }
        // Runs after failed loads too, since a load that stops part of the way may already have
        // set up lists, and the map goes out of scope here.
        MB_FreeRegLists(&map);
    }
}

// Uses the rule rows a second time, now as input for the loader. A row whose report lists no type,
// as can happen when the XML does not parse, adds no comparison. `what` is passed along so that a
// failure names its row.
TEST(CheckSummary, AgreesWithTheDriversOwnLoad) {
    for (const RuleCase &c : kRuleCases) {
        testfs::TempDir dir;
        const std::string path = dir.Write(MBRTU_MAP_FILE_NAME, c.text);
        ExpectSameAsTheDriversLoad(path, CheckMapFile(path, c.plcType), c.what);
    }
    // Joined at compile time, so MBRTU_SOURCE_DIR has to be defined as a string literal.
    const std::string sample = MBRTU_SOURCE_DIR "/maps/ModbusRegMap.xml";
    ExpectSameAsTheDriversLoad(sample, CheckMapFile(sample, ""), "the sample map");
}

// The two types differ in name only, so the result for "B" shows that the selection goes by
// plctype and not by position in the file.
TEST(CheckSummary, ChecksEveryTypeOrTheOneAskedFor) {
    const std::string text = Root(Plc(Words(Res("D")), kPlcValues, "A") + Plc(Words(Res("D")), kPlcValues, "B"));
    EXPECT_EQ(CheckText(text).Types.size(), 2u);
    const CheckReport one = CheckText(text, "B");
    ASSERT_EQ(one.Types.size(), 1u);
    EXPECT_EQ(one.Types[0].PlcType, "B");
}

// The formula the checker uses for the wire limit must give the conversion's
// offset whenever the offset fits the conversion's 24 bits.
struct OffsetCase {
    uint32_t mode;
    uint8_t kind;
    uint8_t dword;
    uint8_t binw;
    // The number bases stand here as the numbers 8, 10 and 16, not as the letters o, d and h a map
    // file uses.
    uint8_t jinzhi;
    uint8_t bjinzhi;
    // A real bit number in the rows of kind X, 0xFF in the rows of the other kinds, which address
    // no bit.
    uint8_t bit;
};

// Builds one entry twice, once as the RegEntry the conversion reads and once as the map view the
// formula reads, and compares the two offsets for the same tag. A setting that influences the
// offset must be filled in on both sides, otherwise the two answer different questions.
TEST(CheckOffsets, FormulaAgreesWithTheConversion) {
    const OffsetCase cases[] = {
        {0, 'W', 0, 0, 10, 10, 0xFF}, {0, 'D', 1, 0, 10, 10, 0xFF}, {1, 'W', 0, 0, 10, 10, 0xFF},
        {1, 'X', 0, 0, 10, 8, 5},     {2, 'W', 1, 0, 10, 10, 0xFF}, {2, 'X', 0, 1, 10, 10, 7},
        {2, 'X', 0, 0, 10, 8, 3},     {2, 'X', 0, 0, 10, 16, 3},    {2, 'B', 0, 0, 10, 10, 0xFF},
        {2, 'X', 0, 0, 8, 8, 3},      {3, 'X', 0, 0, 16, 16, 15},   {3, 'W', 1, 0, 16, 16, 0xFF},
        {7, 'W', 0, 0, 10, 10, 0xFF},
    };
    for (const OffsetCase &c : cases) {
        RegEntry entry{};
        std::strcpy(entry.Name, "E");
        entry.Jinzhi = c.jinzhi;
        entry.BJinzhi = c.bjinzhi;
        RegArea &area = entry.Areas[0];
        area.RelReg = '4';
        area.dword = c.dword;
        area.BInW = c.binw;
        area.BaseAddr = 0x1000;
        // The low end is deliberately not 0: if only one of the two sides counted from it, their
        // results would part.
        area.RangeLow = 10;
        area.RangeHigh = 500;
        // A zeroed area runs from 0 to 0 and so still holds the number 0. With a low end of 1
        // above a high end of 0 it holds none.
        for (int a = 1; a < kAreasPerEntry; ++a) {
            entry.Areas[a].RangeLow = 1; // holds nothing
        }
        RegMap map{};
        map.AddrCalcuMode = c.mode;
        // Each kind looks in its own list, so all four point to the same entry and every case
        // finds it. The entry lives on the stack, so this map must not be handed to
        // MB_FreeRegLists.
        map.WordList = map.BitList = map.DwordList = map.ByteList = &entry;
        map.WordCount = map.BitCount = map.DwordCount = map.ByteCount = 1;
        PlcConn conn{};
        conn.DefaultStation = 1;
        conn.Map = &map;
        TagAddr tag{};
        tag.DataType = c.kind;
        tag.BitIndex = c.bit;
        // Lies inside 10 to 500 and is 113 above the low end. Under mode 1 a word then lands at
        // 0x1000 + 113 / 2 = 4096 + 56 = 4152; the odd distance also brings the rounding into
        // play.
        tag.RegNo = 123;
        tag.RegName[0] = 'E';
        const MbAddr addr = MB_ConvertAddr_new(&conn, &tag);
        // Has to come before the shift below, which would turn the value for "no address" into a
        // number that looks like an offset.
        ASSERT_NE(addr, MBADDR_NONE);
        mapview::Entry viewed; // the same entry as the map view gives it
        viewed.Name = "E";
        viewed.Jinzhi = c.jinzhi;
        viewed.BJinzhi = c.bjinzhi;
        mapview::Area &viewedArea = viewed.Areas[0];
        viewedArea.RelReg = area.RelReg;
        viewedArea.dword = area.dword;
        viewedArea.BInW = area.BInW;
        viewedArea.BaseAddr = area.BaseAddr;
        viewedArea.RangeLow = area.RangeLow;
        viewedArea.RangeHigh = area.RangeHigh;
        const uint64_t wide = host::check::WideOffset(c.mode, viewed, viewedArea, c.kind, tag.RegNo, c.bit);
        // The conversion keeps the offset above bit 40, in 24 bits, while the formula returns it
        // uncut so that the check can see it pass 65535. The mask brings both to the same width.
        EXPECT_EQ(wide & 0xFFFFFF, addr >> 40) << "mode " << c.mode << " kind " << c.kind;
    }
}

// A long list whose areas overlap gives one message per entry that shares
// numbers with an earlier one, naming the first of them, not one per pair.
struct SharedCase {
    const char *what;
    // A function and not a fixed text, because in the second case the area depends on the position
    // of the entry.
    std::string (*area)(int entry);
    const char *sample; // the message of entry 4
};

// Ignores the entry number; the parameter is there to fit the function pointer in SharedCase.
std::string SameArea(int) { return kArea; }
std::string ChainedArea(int entry) {
    // Entry n reaches 10 * n to 10 * n + 10: the next entry's first number.
    return "<Area RelReg=\"4\" BaseAddr=\"" + std::to_string(10 * entry) + "\" Range=\"0 10\"/>";
}

// The two cases are opposites: in the first each entry collides with all earlier ones, in the
// second only with its neighbour. Entry 4 is R3 because messages count from 1 and names from 0. In
// the chain R3 reaches 30 to 40 and R2 reaches 20 to 30, so they share the number 30 alone, and R2
// is the first to be named.
TEST(CheckShared, OneMessagePerEntryNamingTheFirstItSharesNumbersWith) {
    constexpr int kEntries = 200; // a list counts at most 255
    const SharedCase cases[] = {
        {"all on the same registers", SameArea,
         "wordaddr > res 4 (R3) > Area 1: this area reaches Modbus numbers 0 to 99 of the holding registers, which "
         "wordaddr > res 1 (R0) > Area 1 reaches too"},
        {"each touching the next", ChainedArea,
         "wordaddr > res 4 (R3) > Area 1: this area reaches Modbus numbers 30 to 30 of the holding registers, which "
         "wordaddr > res 3 (R2) > Area 1 reaches too"},
    };
    for (const SharedCase &c : cases) {
        std::string entries;
        for (int i = 0; i < kEntries; ++i) {
            entries += Res("R" + std::to_string(i), c.area(i));
        }
        const CheckReport report = CheckText(Map(Words(entries, std::to_string(kEntries))));
        int shared = 0;
        for (const CheckMessage &m : report.Messages) {
            shared += m.Code == "shared-numbers" ? 1 : 0;
        }
        // The first entry has nothing before it to collide with, which leaves 199 messages. One
        // message per pair would give 200 * 199 / 2 = 19900 in the first case.
        EXPECT_EQ(shared, kEntries - 1) << c.what;
        EXPECT_NE(FindMessage(report, "shared-numbers", c.sample), nullptr) << c.what;
        EXPECT_EQ(host::CheckExitStatus(report), kWarnings) << c.what;
    }
}

// The empty results matter as much as the hits: a name too far from all keywords must get no
// suggestion, so that the message does not point the reader to an unrelated attribute.
TEST(CheckNames, SuggestsTheNearestKeyword) {
    const std::vector<const char *> area = {"AreaType",          "RelReg",   "dword", "BInW",
                                            "AddrIsMultipleOf8", "BaseAddr", "Range"};
    EXPECT_EQ(host::check::SuggestName("Basaddr", area), "BaseAddr");
    EXPECT_EQ(host::check::SuggestName("range", area), "Range"); // letter case first
    // All five letters differ from the keyword if case counts, so counting changed letters alone
    // would find nothing near. A match that ignores case has to be tried first.
    EXPECT_EQ(host::check::SuggestName("DWORD", area), "dword");
    EXPECT_EQ(host::check::SuggestName("Rnage", area), "Range");
    EXPECT_EQ(host::check::SuggestName("colour", area), "");
    EXPECT_EQ(host::check::SuggestName("x", {"res"}), "");
    EXPECT_EQ(host::check::Ordinal(1), "1st");
    // 12 ends in 2 but takes "th", unlike 23, which takes "rd"; the teens have to be handled
    // before the last digit is looked at.
    EXPECT_EQ(host::check::Ordinal(12), "12th");
    EXPECT_EQ(host::check::Ordinal(23), "23rd");
}

TEST(CheckOutput, TextNamesTheFileThePlaceAndTheSeverity) {
    const CheckReport report = CheckText(Map(Words(Res("D", R"(<Area RelReg="4" Basaddr="1" Range="0 9"/>)"))));
    const std::string text = host::FormatCheckText(report);
    EXPECT_NE(text.find(": plc \"T\" > wordaddr (1st list) > res Reg=\"D\" (entry 1) > Area 1: warning: attribute "
                        "\"Basaddr\" is not known"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("plc \"T\": loads; address mode 0, block length 100, spacing 5"), std::string::npos) << text;
    // Also pins the plural: "errors" after 0 and "warning" after 1. The line feed in the search
    // text makes sure nothing follows on that line.
    EXPECT_NE(text.find(": 0 errors, 1 warning\n"), std::string::npos) << text;
}

TEST(CheckOutput, JsonHasOneObjectPerLine) {
    const CheckReport report = CheckText("<r>\n</R>");
    const std::string json = host::FormatCheckJson(report);
    // The plctype is null and not an empty string, because the parse stopped before any plc could
    // be named.
    EXPECT_NE(json.find("{\"record\":\"message\",\"severity\":\"error\",\"code\":\"xml-error\",\"plctype\":null"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"xmlError\":20,\"parserLine\":1,\"parserColumn\":3,\"line\":2,\"column\":1}\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"record\":\"result\""), std::string::npos) << json;
    // Closes with the brace and the line feed, so these are the last fields of the record and
    // tools can split the output at line ends. One error gives exit status 2.
    EXPECT_NE(json.find("\"errors\":1,\"warnings\":0,\"exit\":2}\n"), std::string::npos) << json;
}

TEST(CheckOutput, JsonSummaryOfALoadedType) {
    const std::string json = host::FormatCheckJson(CheckText(kClean1));
    // Spells out the whole record up to its line feed, so a field that is added, renamed or moved
    // fails here. The jinzhi of 10 comes from the "d" that Res writes, and bjinzhi is 0 because
    // the entry gives none.
    EXPECT_NE(json.find("{\"record\":\"plc\",\"plctype\":\"T\",\"loads\":true,\"mode\":0,\"maxReadLen\":100,"
                        "\"maxSpacing\":5,\"lists\":[{\"list\":\"wordaddr\",\"kind\":\"W\",\"count\":1,\"entries\":["
                        "{\"entry\":1,\"name\":\"D\",\"jinzhi\":10,\"bjinzhi\":0,\"areas\":[{\"area\":1,\"range\":"
                        "[0,99],\"table\":\"4\",\"reachable\":true,\"kind\":\"W\",\"offsets\":[0,99]}]}]}]}\n"),
              std::string::npos)
        << json;
}

// Ties the test to the content of the sample map: a type added to it or taken out changes the 4
// expected here, and a new rule that the sample trips shows up as a message.
TEST(CheckSample, TheSampleMapChecksClean) {
    const CheckReport report = CheckMapFile(MBRTU_SOURCE_DIR "/maps/ModbusRegMap.xml", "");
    EXPECT_TRUE(report.Messages.empty()) << AllMessages(report);
    EXPECT_EQ(report.Types.size(), 4u);
    for (const host::TypeSummary &t : report.Types) {
        EXPECT_TRUE(t.Loads) << t.PlcType;
    }
}

} // namespace
