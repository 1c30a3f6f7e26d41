// mbhost's command-line syntax: tags parsed against a register map's own
// names and number bases, options, and values.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "cli/options.h"
#include "cli/tag_syntax.h"

namespace {

// A map as the loader would leave it: names, bases, no areas needed.
class SampleMap {
public:
    // The order of these calls matters, since the error messages list the known names in the order
    // they were added. The names also overlap on purpose: D with DM, C with CA and CO, and
    // ABCDEFGH with the ten-letter name, so that the choice of the longest fitting name is put to
    // work. D stands in two lists, which keeps the kinds apart.
    SampleMap() {
        map_.Name = "TEST";
        Add('W', "D", 10, 10);
        Add('W', "DM", 10, 10);
        Add('W', "R", 0, 0); // an unknown base letter in the file
        Add('W', "HX", 16, 16);
        Add('W', "ABCDEFGHIJ", 10, 10); // longer than a tag can carry
        Add('W', "ABCDEFGH", 10, 10);
        Add('X', "X", 8, 8);
        Add('X', "Y", 8, 8);
        Add('X', "M", 10, 10);
        Add('D', "D", 10, 10);
        Add('B', "C", 16, 10);
        Add('B', "CA", 10, 10);
        Add('B', "CO", 10, 8);
    }
    const mapview::PlcType &Map() const { return map_; }

private:
    // jinzhi is the base of the register number and bJinzhi the base of the bit number. The loop
    // sets the kind of all four lists on each call and adds the entry to the one that matches, so
    // the first call already leaves the whole set of lists labelled. A kind outside the four would
    // add nothing.
    void Add(uint8_t kind, const char *name, uint8_t jinzhi, uint8_t bJinzhi) {
        static const uint8_t kKinds[mapview::kListCount] = {'W', 'X', 'D', 'B'};
        for (int i = 0; i < mapview::kListCount; ++i) {
            mapview::List &list = map_.Lists[i];
            list.Kind = kKinds[i];
            if (list.Kind == kind) {
                mapview::Entry e;
                e.Name = name;
                e.Jinzhi = jinzhi;
                e.BJinzhi = bJinzhi;
                list.Entries.push_back(e);
                list.Present = true;
                // Count repeats the size of the vector and has to be set again after each entry.
                list.Count = static_cast<int>(list.Entries.size());
            }
        }
    }
    mapview::PlcType map_;
};

// One accepted tag with what it must parse to. regNo and bit are the numeric values after the base
// is applied, so X:Y17 expects 15. A bit of 0xFF means that the tag names none, and a station of 0
// that the tag leaves it to the default or broadcasts; the Broadcast mark tells those two apart.
struct GoodTag {
    const char *text;
    uint8_t kind;
    const char *name;
    uint32_t regNo;
    uint8_t bit;
    uint8_t station;
    const char *written; // FormatTag of the result
};

TEST(TagSyntax, ParsesWithTheMapsNamesAndBases) {
    // B:CAF shows the fallback between names. CA is tried first as the longer match, but F is no
    // decimal digit, so the shorter C takes the rest and reads AF as hexadecimal. 4294967294 is
    // the largest register number taken; one more is refused in the test of bad tags.
    const GoodTag cases[] = {
        {"W:D100", 'W', "D", 100, 0xFF, 0, "W:D100"},
        {"w:D100", 'W', "D", 100, 0xFF, 0, "W:D100"},
        {"W:DM100", 'W', "DM", 100, 0xFF, 0, "W:DM100"}, // longest name first
        {"W:D100.3", 'W', "D", 100, 3, 0, "W:D100.3"},
        {"D:D200@2", 'D', "D", 200, 0xFF, 2, "D:D200@2"},
        {"X:Y17", 'X', "Y", 15, 0xFF, 0, "X:Y17"}, // octal
        {"X:Y17.7@254", 'X', "Y", 15, 7, 254, "X:Y17.7@254"},
        {"X:M19", 'X', "M", 19, 0xFF, 0, "X:M19"},
        {"W:HX1f.A", 'W', "HX", 31, 10, 0, "W:HX1F.A"}, // hex, either case
        {"W:R10", 'W', "R", 10, 0xFF, 0, "W:R10"},      // base 0 reads decimal
        {"W:D0", 'W', "D", 0, 0xFF, 0, "W:D0"},
        {"W:D4294967294", 'W', "D", 4294967294u, 0xFF, 0, "W:D4294967294"},
        {"B:CA12", 'B', "CA", 12, 0xFF, 0, "B:CA12"},
        {"B:CAF", 'B', "C", 0xAF, 0xFF, 0, "B:CAF"}, // CA leaves no decimal number; C takes hex AF
        {"W:ABCDEFGH7", 'W', "ABCDEFGH", 7, 0xFF, 0, "W:ABCDEFGH7"},
        // The last bit of a register in each bit base, and a bit tag's bit,
        // which the conversion adds to the coil number.
        {"W:D100.15", 'W', "D", 100, 15, 0, "W:D100.15"},
        {"D:D200.15@3", 'D', "D", 200, 15, 3, "D:D200.15@3"},
        {"W:HX1.f", 'W', "HX", 1, 15, 0, "W:HX1.F"},
        {"B:CO7.17", 'B', "CO", 7, 15, 0, "B:CO7.17"},
        {"X:M1.254", 'X', "M", 1, 254, 0, "X:M1.254"},
        // @0, the broadcast address: the tag says "default", the mark says 0.
        {"W:D100@0", 'W', "D", 100, 0xFF, 0, "W:D100@0"},
        {"W:D100@00", 'W', "D", 100, 0xFF, 0, "W:D100@0"},
    };
    SampleMap sample;
    for (const GoodTag &c : cases) {
        SCOPED_TRACE(c.text);
        host::ParsedTag tag;
        std::string error;
        // ASSERT leaves the test at the first tag that is refused, since the checks below would
        // read a tag that was not filled in.
        ASSERT_TRUE(host::ParseTag(sample.Map(), c.text, &tag, &error)) << error;
        EXPECT_EQ(tag.Tag.DataType, c.kind);
        EXPECT_EQ(tag.Name, c.name);
        EXPECT_EQ(tag.Tag.RegNo, c.regNo);
        EXPECT_EQ(tag.Tag.BitIndex, c.bit);
        EXPECT_EQ(tag.Tag.Station, c.station);
        // The expected mark is taken from the text: "@0" also matches "@00". This holds for the
        // tags above because no other station among them starts with 0; a case such as @05 would
        // need a field of its own.
        EXPECT_EQ(tag.Broadcast, std::string(c.text).find("@0") != std::string::npos);
        // The driver and the merge check compare all eight bytes: NUL-padded.
        char expected[8] = {};
        // Copies the letters without a terminator. The longest name here, ABCDEFGH, fills all
        // eight bytes, so a longer one in the cases would run past the buffer, and the comparison
        // below must go by bytes, not as a C string.
        std::memcpy(expected, c.name, std::strlen(c.name));
        EXPECT_EQ(std::memcmp(tag.Tag.RegName, expected, 8), 0);
        // The tag is written back in one form, in the bases it was read with: the kind and
        // hexadecimal digits in upper case, and @00 as @0.
        EXPECT_EQ(host::FormatTag(tag), c.written);
    }
}

// says is a fragment that must occur in the message in the tag tests, but the whole message in the
// command-line test that shares this type.
struct BadTag {
    const char *text;
    const char *says;
};

TEST(TagSyntax, NamesTheOffendingTextAndWhatWasExpected) {
    // The base of the register also governs the message. HX1.10 means bit 16 in hexadecimal and
    // CO1.20 bit 16 in octal, and the range is given in the same base, 0 to F or 0 to 17. Tags of
    // the bit list may go up to 254, because 255 is the value that stands for no bit.
    const BadTag cases[] = {
        {"D100", "in 'D100': expected KIND:REGISTER such as W:D100"},
        {"Q:D100", "in 'Q:D100': expected KIND:REGISTER"},
        {"W:", "in 'W:': expected a register name after ':'; known: D, DM, R, HX, ABCDEFGH"},
        {"W:Q5", "in 'W:Q5': unknown register name 'Q' in the word list of type TEST; known: D, DM, R, HX, ABCDEFGH"},
        {"X:D5", "unknown register name 'D' in the bit list of type TEST; known: X, Y, M"},
        {"W:ABCDEFGHIJ1", "'I' is not a decimal digit of register ABCDEFGH"}, // the 10-letter name never matches
        {"W:D1O0", "in 'W:D1O0': 'O' is not a decimal digit of register D"},
        {"X:Y18", "in 'X:Y18': '8' is not an octal digit of register Y"},
        {"W:HX1G", "'G' is not a hexadecimal digit of register HX"},
        {"W:D", "in 'W:D': register D needs a decimal number"},
        {"W:D4294967295", "register number 4294967295 out of range"},
        {"W:D100.", "in 'W:D100.': expected a bit number after '.'"},
        {"X:Y1.8", "'8' is not an octal digit of the bits of register Y"},
        {"X:M1.255", "in 'X:M1.255': bit 255 out of range (at most 254)"},
        {"W:D100.16", "in 'W:D100.16': there is no bit 16 of a 16-bit register, which has bits 0 to 15"},
        {"W:D100.255", "there is no bit 255 of a 16-bit register, which has bits 0 to 15"},
        {"D:D200.16", "in 'D:D200.16': there is no bit 16 of a 16-bit register, which has bits 0 to 15"},
        {"B:CA1.31", "in 'B:CA1.31': there is no bit 31 of a 16-bit register, which has bits 0 to 15"},
        {"W:HX1.10",
         "in 'W:HX1.10': there is no bit 10 of a 16-bit register, which has bits 0 to F (the bits of register HX "
         "are hexadecimal)"},
        {"B:CO1.20",
         "there is no bit 20 of a 16-bit register, which has bits 0 to 17 (the bits of register CO are octal)"},
        {"W:D100@255", "in 'W:D100@255': station '255' must be a decimal number 0..254 (0 broadcasts)"},
        {"W:D100@", "station '' must be a decimal number 0..254"},
        {"W:D100@1x", "station '1x' must be"},
        {"W:D100.3.4", "'.' is not a decimal digit of the bits of register D"},
    };
    SampleMap sample;
    for (const BadTag &c : cases) {
        SCOPED_TRACE(c.text);
        host::ParsedTag tag;
        std::string error;
        EXPECT_FALSE(host::ParseTag(sample.Map(), c.text, &tag, &error));
        // A search for a fragment lets the shorter cases leave out the opening "in '...'" part or
        // the end of the message.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Composes a driver address of eight bytes. The MBADDR constants are byte positions, hence the
// factor 8, and each value is widened to MbAddr before the shift so that its bits are not lost in
// a narrower type.
MbAddr AddressOf(uint8_t kind, uint8_t bit) {
    return MbAddr{1} | MbAddr{kind} << (8 * MBADDR_KIND) | MbAddr{bit} << (8 * MBADDR_BIT) |
           MbAddr{'4'} << (8 * MBADDR_TABLE);
}

// A bit tag that the conversion makes a bit inside a register (BInW under
// address mode 2) has the register's 16 bits too, counted after the
// conversion since only it knows.
TEST(TagSyntax, RefusesAConvertedBitPastTheRegistersEnd) {
    SampleMap sample;
    struct Case {
        const char *text;
        uint8_t kind; // of the driver's address
        uint8_t bit;
        const char *says; // nullptr: accepted
    };
    // The kind of the converted address decides. In a word or double word the bit must be at most
    // 15, while for the two coil kinds 16 is just a number and passes. Y counts its bits in octal,
    // so the 26 in the text is 22 in the address, and the message quotes it as it was typed.
    const Case cases[] = {
        {"X:M5.16", 'W', 16,
         "in 'X:M5.16': there is no bit 16 of a 16-bit register, which has bits 0 to 15; the driver makes this bit "
         "tag a bit inside a register"},
        {"X:Y5.26", 'W', 22,
         "there is no bit 26 of a 16-bit register, which has bits 0 to 17 (the bits of "
         "register Y are octal)"},
        {"X:M5.16", MBKIND_DWORD, 16, "there is no bit 16"},
        {"X:M5.15", 'W', 15, nullptr},
        {"X:M5.16", 'X', 16, nullptr},                // a coil number
        {"X:M5.16", MBKIND_ALIGNED_BIT, 16, nullptr}, // a coil number
        {"X:M5", 'W', 0xFF, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host::ParsedTag tag;
        std::string error;
        // Parsing must accept all of these, including bit 16: a bit tag alone does not say whether
        // it will end up inside a register.
        ASSERT_TRUE(host::ParseTag(sample.Map(), c.text, &tag, &error)) << error;
        const bool accepted = host::CheckConvertedBit(tag, AddressOf(c.kind, c.bit), &error);
        EXPECT_EQ(accepted, c.says == nullptr) << error;
        // nullptr marks an accepted case and must not reach the search, which needs a string.
        if (c.says != nullptr) {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST(TagSyntax, SaysSoWhenTheKindsListIsEmpty) {
    // The map has a name and nothing else, so the message closes with "the list is empty" where it
    // would otherwise give the known names.
    mapview::PlcType empty;
    empty.Name = "BARE";
    host::ParsedTag tag;
    std::string error;
    EXPECT_FALSE(host::ParseTag(empty, "B:C1", &tag, &error));
    EXPECT_EQ(error, "in 'B:C1': unknown register name 'C' in the byte list of type BARE; the list is empty");
}

// --- the command line ---------------------------------------------------------

host::Options Parse(std::vector<const char *> words, bool *ok, std::string *error) {
    // The parser expects the program's name in front, as in main's argv, so the tests can leave it
    // out of their words.
    words.insert(words.begin(), "mbhost");
    host::Options o;
    *ok = host::ParseOptions(static_cast<int>(words.size()), words.data(), &o, error);
    return o;
}

// The words of `text`, split at spaces, parsed as a command line.
host::Options ParseLine(const char *text, bool *ok, std::string *error) {
    std::vector<std::string> words;
    // Each round takes the text up to the next space or the end. Two spaces in a row would yield
    // an empty word, and an empty text yields none.
    for (const char *p = text; *p != '\0';) {
        const char *space = std::strchr(p, ' ');
        words.emplace_back(p, space != nullptr ? space : p + std::strlen(p));
        p = space != nullptr ? space + 1 : p + std::strlen(p);
    }
    // The pointers are collected after the splitting is done, because a vector that still grows
    // may move its strings and leave earlier pointers dangling. The words also have to live until
    // Parse returns.
    std::vector<const char *> argv;
    for (const std::string &w : words) {
        argv.push_back(w.c_str());
    }
    return Parse(argv, ok, error);
}

TEST(CommandLine, TakesOptionsAnywhereInBothForms) {
    bool ok = false;
    std::string error;
    // Options stand before, between and after the arguments. The first word that belongs to no
    // option becomes the command, and the others keep their order in Args. The lower-case parity n
    // is stored as N.
    const host::Options o = Parse({"--port",      "/dev/ttyUSB0",
                                   "read",        "--baud=19200",
                                   "W:D100",      "10",
                                   "--parity",    "n",
                                   "--stop",      "2",
                                   "--json",      "--trace",
                                   "--station",   "17",
                                   "--retries=0", "--timeout",
                                   "250",         "--char-timeout",
                                   "20",          "--map",
                                   "m.xml",       "--plc",
                                   "FX"},
                                  &ok, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(o.Port, "/dev/ttyUSB0");
    EXPECT_EQ(o.Baud, 19200);
    EXPECT_EQ(o.Parity, 'N');
    EXPECT_EQ(o.StopBits, 2);
    EXPECT_TRUE(o.Json);
    EXPECT_TRUE(o.Trace);
    EXPECT_EQ(o.Station, 17);
    EXPECT_EQ(o.Retries, 0);
    EXPECT_EQ(o.TimeoutMs, 250);
    EXPECT_EQ(o.CharTimeoutMs, 20);
    EXPECT_EQ(o.Map, "m.xml");
    EXPECT_EQ(o.Plc, "FX");
    EXPECT_EQ(o.Command, "read");
    EXPECT_EQ(o.Args, (std::vector<std::string>{"W:D100", "10"}));
    EXPECT_TRUE(host::CheckCommand(o, &error)) << error;
}

// --rts holds RTS on ('1') or off ('0') for the run; without it RTS is
// left as the device has it (0).
TEST(CommandLine, RtsIsHeldOnOffOrLeftAlone) {
    const struct {
        std::vector<const char *> words;
        bool ok;
        char rts;
    } cases[] = {
        {{"--rts", "on", "read", "hr:0"}, true, '1'},
        {{"--rts=off", "read", "hr:0"}, true, '0'},
        {{"read", "hr:0"}, true, 0},
        {{"--rts", "yes", "read", "hr:0"}, false, 0},
    };
    for (const auto &c : cases) {
        bool ok = false;
        std::string error;
        const host::Options o = Parse(c.words, &ok, &error);
        EXPECT_EQ(ok, c.ok) << c.words[1] << ": " << error;
        // After a refusal the options are not looked at, so the 0 in the last case is a mere
        // filler.
        if (c.ok) {
            EXPECT_EQ(o.Rts, c.rts) << c.words[1];
        }
    }
}

TEST(CommandLine, KeepsNegativeValuesAsArguments) {
    bool ok = false;
    std::string error;
    // A dash before a digit makes a value, not an option. "--" ends the options and is itself
    // dropped, which lets --7 through as an argument.
    const host::Options o = Parse({"write", "W:D100", "-5", "0x10", "--", "--7"}, &ok, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(o.Args, (std::vector<std::string>{"W:D100", "-5", "0x10", "--7"}));
}

TEST(CommandLine, RefusesWithOneClearLine) {
    // The lines are split at spaces, so no value here can contain one. "--station -1" shows that
    // the word after an option is taken as its value even with a dash in front, and is then
    // refused for its range. "--plan=" and "--map=" give an empty value, which gets the option's
    // own message.
    const BadTag cases[] = {
        {"--speed 9600", "unknown option --speed (see --help)"},
        {"--baud", "--baud needs a value, e.g. --baud 19200"},
        {"--baud fast", "--baud takes a whole number from 1 to 4000000, not 'fast'"},
        {"--stop 3", "--stop takes a whole number from 1 to 2, not '3'"},
        {"--station 256", "--station takes a whole number from 0 to 255, not '256'"},
        {"--station -1", "--station takes a whole number from 0 to 255, not '-1'"},
        {"--turnaround -1", "--turnaround takes a whole number from 0 to 600000, not '-1'"},
        {"--parity X", "--parity takes N, E or O (or none, even, odd), not 'X'"},
        {"--parity nope", "--parity takes N, E or O (or none, even, odd), not 'nope'"},
        {"-x read hr:0", "unknown option -x (options are written --name; see --help)"},
        {"-port /dev/ttyS0", "unknown option -port; did you mean --port? (options are written --name; see --help)"},
        {"--format double", "--format takes unsigned, signed, hex, binary, u32, s32, float, not 'double'"},
        {"--word-order ACBD", "--word-order takes ABCD, CDAB, BADC or DCBA, not 'ACBD'"},
        {"--rts yes", "--rts takes on or off, not 'yes'"},
        {"--plan fast", "--plan takes wire or module, not 'fast'"},
        {"--plan=", "--plan takes wire or module, not ''"},
        {"--bauds 9600,fast",
         "--bauds takes baud rates separated by commas, e.g. 9600,19200; 'fast' in "
         "'9600,fast' is not one"},
        {"--parities E,X",
         "--parities takes N, E or O (or none, even, odd) separated by commas; 'X' in 'E,X' "
         "is none of them"},
        {"--json=1", "--json takes no value"},
        {"--map=", "--map needs a value, e.g. --map maps/ModbusRegMap.xml"},
    };
    for (const BadTag &c : cases) {
        // ok starts out true, so the test passes only if the parser clears it.
        bool ok = true;
        std::string error;
        ParseLine(c.text, &ok, &error);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(error, c.says);
    }
}

// Every option of --help (the help is made from the option table): its
// example is taken, and a value that no form takes is either kept as a text
// or refused with the option's own message, never parsed as another option.
TEST(CommandLine, EveryOptionTakesItsExampleAndRefusesForItself) {
    const std::string help = host::UsageText();
    const size_t optionsAt = help.find("\nOptions:\n");
    ASSERT_NE(optionsAt, std::string::npos);
    int options = 0;
    // Option headings are found by their layout, a line with two spaces and then two dashes, after
    // the "Options:" title. Lines that are indented further do not match, so examples are not
    // taken for headings.
    for (size_t at = help.find("\n  --", optionsAt); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        const size_t end = help.find('\n', at + 1);
        // The offset of 3 steps over the line break and the two spaces.
        const std::string heading = help.substr(at + 3, end - at - 3); // "--name VALUE" or "--name"
        const std::string name = heading.substr(0, heading.find(' '));
        const size_t exampleAt = help.find("\n      e.g. ", end);
        ASSERT_NE(exampleAt, std::string::npos) << name;
        const size_t exampleStart = exampleAt + std::strlen("\n      e.g. ");
        const std::string example = help.substr(exampleStart, help.find('\n', exampleStart) - exampleStart);
        ++options;
        bool ok = false;
        std::string error;
        // The example is parsed without a command. That is no error at this stage, as a missing
        // command is reported by CheckCommand.
        ParseLine(example.c_str(), &ok, &error);
        EXPECT_TRUE(ok) << example << ": " << error;
        // A heading without a VALUE part equals its name, and there is no value to try.
        if (heading == name) {
            continue; // a flag
        }
        ParseLine((name + " ?").c_str(), &ok, &error);
        if (!ok) {
            // The message has to begin with the option's name. The space after it matters where
            // one name starts another: a message about --bauds would otherwise pass for --baud.
            EXPECT_EQ(error.rfind(name + " ", 0), 0U) << name << ": " << error;
        }
    }
    // Should the layout of the help change so that the search finds few headings or none, the loop
    // would pass without testing much; this lower bound catches that.
    EXPECT_GE(options, 38);
}

TEST(CommandLine, ChecksTheCommandAndItsArguments) {
    struct Case {
        std::vector<const char *> words;
        const char *says; // empty: accepted
    };
    // check takes its file from the argument or from --map, and both together are fine as long as
    // they name the same file. The other refusals come from too few or too many arguments. An
    // empty text marks a command line that passes.
    const Case cases[] = {
        {{},
         "no command given (read, write, convert, types, check, poll, scan, ident, id, diag, raw, monitor; see "
         "--help)"},
        {{"fetch", "W:D1"},
         "unknown command 'fetch' (read, write, convert, types, check, poll, scan, ident, id, diag, raw, monitor; see "
         "--help)"},
        {{"check"}, "usage: mbhost [options] check MAPFILE  (e.g. mbhost check maps/ModbusRegMap.xml"},
        {{"check", "a.xml", "b.xml"}, "usage: mbhost [options] check MAPFILE"},
        {{"check", "--json", "m.xml"}, ""},
        {{"--map", "m.xml", "check"}, ""},
        {{"--map", "m.xml", "check", "m.xml"}, ""},
        {{"--map", "a.xml", "check", "b.xml"},
         "check takes one map file, but MAPFILE 'b.xml' and --map 'a.xml' differ (use mbhost check MAPFILE)"},
        {{"read"}, "usage: mbhost [options] read TAG [COUNT]"},
        {{"read", "W:D1", "2", "3"}, "usage: mbhost [options] read TAG [COUNT]"},
        {{"write", "W:D1"}, "usage: mbhost [options] write TAG VALUE..."},
        {{"write", "W:D1", "1", "2", "3"}, ""},
        {{"types", "x"}, "usage: mbhost [options] types"},
        {{"convert", "X:Y17"}, ""},
        {{"poll"}, "usage: mbhost [options] poll TAGFILE"},
        {{"scan"}, ""},
        {{"scan", "1-32"}, ""},
        {{"scan", "1", "2"}, "usage: mbhost [options] scan [FIRST-LAST]"},
        {{"read", "hr:100", "-5"}, ""}, // a negative COUNT is the command's to refuse, not an option
        {{"ident", "x"}, "usage: mbhost [options] ident"},
        {{"diag"}, "usage: mbhost [options] diag SUB [DATA...]"},
        {{"diag", "query", "1", "2"}, ""},
        {{"raw"}, "usage: mbhost [options] raw HEX..."},
    };
    for (const Case &c : cases) {
        bool ok = false;
        std::string error;
        const host::Options o = Parse(c.words, &ok, &error);
        // Parsing must succeed even where the command is unknown or incomplete, because judging
        // the command is left to CheckCommand below.
        ASSERT_TRUE(ok) << error;
        const bool accepted = host::CheckCommand(o, &error);
        EXPECT_EQ(accepted, *c.says == '\0') << error;
        if (!accepted) {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST(CommandLine, HelpShowsEveryCommandWithAnExample) {
    const std::string help = host::UsageText();
    for (const char *command : {"read TAG", "write TAG", "convert TAG", "types", "check MAPFILE", "poll TAGFILE"}) {
        // The line break and two spaces in front tie the match to a heading, so a mention of the
        // command inside a sentence does not count.
        EXPECT_NE(help.find(std::string("\n  ") + command), std::string::npos) << command;
    }
    EXPECT_NE(help.find("e.g. mbhost check maps/ModbusRegMap.xml"), std::string::npos) << help;
}

TEST(JsonOutput, StringsAreQuotedAndEscaped) { EXPECT_EQ(host::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\""); }

} // namespace
