// mbhost's value formats and plain addresses: how two registers make a
// 32-bit value in each word order, how values are shown and which typed
// values are refused, and how hr:100 becomes a tag of mbhost's own map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/map_file.h"
#include "cli/plain_address.h"
#include "cli/value_format.h"
#include "temp_dir.h"

namespace {

using host::ValueFormat;
using host::WordOrder;

// 0x12345678 on the wire, register by register, as each order lays it out
// (bytes A=12 B=34 C=56 D=78).
TEST(WordOrders, LayTheBytesOfAValueWhereTheirNamesSay) {
    // The registers are listed in wire order. The same row serves both directions: splitting the
    // value must give this pair, and joining this pair must give the value back.
    struct Case {
        const char *name;
        uint16_t first;
        uint16_t second;
    };
    // CDAB swaps the two registers and leaves the bytes inside each alone. BADC keeps the register
    // order but swaps the bytes, so 0x1234 goes out as 0x3412. DCBA does both, so the low half
    // 0x5678 goes first, as 0x7856.
    const Case cases[] = {
        {"ABCD", 0x1234, 0x5678},
        {"CDAB", 0x5678, 0x1234},
        {"BADC", 0x3412, 0x7856},
        {"DCBA", 0x7856, 0x3412},
    };
    for (const Case &c : cases) {
        WordOrder order{};
        ASSERT_TRUE(host::ParseWordOrder(c.name, &order)) << c.name;
        uint16_t wire[2] = {};
        host::SplitRegisters(0x12345678u, order, wire);
        EXPECT_EQ(wire[0], c.first) << c.name;
        EXPECT_EQ(wire[1], c.second) << c.name;
        // The join is fed from the table, not from what the split just produced, so an error made
        // the same way in both directions cannot cancel out.
        const uint16_t back[2] = {c.first, c.second};
        EXPECT_EQ(host::JoinRegisters(back, order), 0x12345678u) << c.name;
    }
    // Names are read without regard to case, but only the four orders count: ACBD uses the right
    // letters and is still refused.
    WordOrder order{};
    EXPECT_TRUE(host::ParseWordOrder("cdab", &order));
    EXPECT_FALSE(host::ParseWordOrder("ACBD", &order));
}

TEST(ValueFormats, ShowAValueAsEachFormatSays) {
    // The width in bits belongs to the tag and is passed beside the format, because a format such
    // as signed or hex gives a different result at 16 and at 32 bits.
    struct Case {
        uint32_t value;
        int bits;
        const char *format;
        const char *text;
        const char *json;
    };
    // 65336 is 65536 - 200, so the same 16 bits read as -200 when signed; 0xFFFFFF38 is the 32-bit
    // counterpart. Hex and binary are padded to the full width. In JSON they become quoted
    // strings, since JSON has no such number literals, and a NaN becomes null for the same reason.
    const Case cases[] = {
        {65336, 16, "signed", "-200", "-200"},
        {65336, 16, "unsigned", "65336", "65336"},
        {0x04D2, 16, "hex", "0x04D2", "\"0x04D2\""},
        {0x04D2, 16, "binary", "0b0000010011010010", "\"0b0000010011010010\""},
        {0xFFFFFF38u, 32, "s32", "-200", "-200"},
        {0xFFFFFF38u, 32, "u32", "4294967096", "4294967096"},
        {0xFFFFFF38u, 32, "signed", "-200", "-200"},
        {0x40490FD0u, 32, "float", "3.14159", "3.14159"},
        {0xC0600000u, 32, "float", "-3.5", "-3.5"},
        {0x7FC00000u, 32, "float", "nan", "null"},
        {0x12345678u, 32, "hex", "0x12345678", "\"0x12345678\""},
    };
    for (const Case &c : cases) {
        ValueFormat format{};
        ASSERT_TRUE(host::ParseValueFormat(c.format, &format)) << c.format;
        EXPECT_EQ(host::FormatRegisterValue(c.value, c.bits, format), c.text) << c.format;
        EXPECT_EQ(host::JsonRegisterValue(c.value, c.bits, format), c.json) << c.format;
    }
    EXPECT_EQ(host::FormatRegisterValue(1234, 16, ValueFormat::Default), "1234 (0x04D2)");
}

TEST(ValueFormats, ReadTypedValuesAndRefuseWhatDoesNotFit) {
    // The width is that of the tag, not of the result: float, u32 and s32 on a 16-bit tag still
    // yield a 32-bit value, which takes two registers.
    struct Case {
        const char *text;
        int bits;
        const char *format;
        bool ok;
        uint32_t value;   // when ok
        const char *says; // when refused
    };
    // -200 in 16 bits is 0xFF38 with the upper half of the result left zero, not sign-extended to
    // 0xFFFFFF38. Without a format, the signed and unsigned ranges are both open, so -32768 to
    // 65535 passes and 70000 does not. 1e39 is too large for a float only, while 1e400 is too
    // large for a double as well; both must be refused, and kept apart from an infinity that was
    // typed.
    const Case cases[] = {
        {"-200", 16, "signed", true, 0xFF38, ""},
        {"-200", 16, "default", true, 0xFF38, ""},
        {"32767", 16, "signed", true, 0x7FFF, ""},
        {"32768", 16, "signed", false, 0, "'32768' does not fit a --format signed value (-32768 to 32767)"},
        {"0xFFFF", 16, "signed", true, 0xFFFF, ""}, // the bits themselves
        {"-1", 16, "unsigned", false, 0, "'-1' does not fit a --format unsigned value (0 to 65535)"},
        {"70000", 16, "default", false, 0, "'70000' does not fit a 16-bit register value (-32768 to 65535)"},
        {"0b101", 16, "binary", true, 5, ""},
        {"3.5", 16, "default", false, 0, "--format float writes it over two registers"},
        {"3.14159", 16, "float", true, 0x40490FD0u, ""},
        {"3.5", 32, "default", true, 0x40600000u, ""}, // a 32-bit tag takes a float as it is
        {"1e39", 16, "float", false, 0, "'1e39' does not fit a 32-bit float"},
        {"1e400", 16, "float", false, 0, "'1e400' does not fit a 32-bit float (at most about 3.4e38"},
        {"-1e400", 16, "float", false, 0, "'-1e400' does not fit a 32-bit float"},
        {"1e400", 32, "default", false, 0, "'1e400' does not fit a 32-bit float"},
        {"-inf", 16, "float", true, 0xFF800000u, ""}, // written out, an infinity is meant
        {"three", 16, "float", false, 0, "'three' is not a number"},
        {"0x12345678", 16, "u32", true, 0x12345678u, ""},
        {"-2147483648", 16, "s32", true, 0x80000000u, ""},
        {"2147483648", 16, "s32", false, 0, "(-2147483648 to 2147483647)"},
        {"4294967296", 16, "u32", false, 0, "(0 to 4294967295)"},
        {"12a", 16, "default", false, 0, "'12a' is not a whole number"},
    };
    for (const Case &c : cases) {
        ValueFormat format = ValueFormat::Default;
        // The word default in the table only stands for the initial value above and is not passed
        // to the parser.
        if (std::string(c.format) != "default") {
            ASSERT_TRUE(host::ParseValueFormat(c.format, &format)) << c.format;
        }
        uint32_t v = 0;
        std::string error;
        EXPECT_EQ(host::ParseRegisterValue(c.text, c.bits, format, &v, &error), c.ok) << c.text << " " << error;
        // On a refusal only the message is checked; the test asks nothing of the value left in v.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(PlainAddresses, BecomeTagsOfMbhostsOwnMap) {
    struct Case {
        const char *text;
        const char *tag;
        const char *next; // the address one further on
    };
    // Registers become W tags, coils and discrete inputs X tags. The number is rewritten in
    // decimal, so 0x10 gives 16, and a station after @ is kept. One step on from a bit address is
    // the next bit: after bit 15 of register 100 comes bit 0 of register 101. Stepping is not
    // limited to the valid range, so hr:65535 moves on to hr:65536, a text ParsePlain refuses.
    const Case cases[] = {
        {"hr:100", "W:HR100", "hr:101"},
        {"HR:0x10", "W:HR16", "hr:17"},
        {"ir:5", "W:IR5", "ir:6"},
        {"coil:3", "X:CO3", "coil:4"},
        {"di:7@200", "X:DI7@200", "di:8@200"},
        {"hr:100.15", "W:HR100.15", "hr:101.0"},
        {"hr:65535", "W:HR65535", "hr:65536"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(host::LooksPlain(c.text)) << c.text;
        host::PlainAddress a;
        std::string error;
        ASSERT_TRUE(host::ParsePlain(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(host::PlainToMapTag(a), c.tag);
        EXPECT_EQ(host::FormatPlain(a, 1), c.next);
    }
    // A tag in the map's own notation also has a colon after its prefix, so the colon alone must
    // not make it look plain.
    EXPECT_FALSE(host::LooksPlain("W:D100"));
}

// mbhost takes its map's view from PlainMapType() and hands the module the
// text of PlainMapXml(): the driver's loader must make of that text exactly
// what the view says, or names, bases and block lengths would differ from
// what the module converts.
TEST(PlainAddresses, MapViewIsWhatTheLoaderReadsFromTheMapText) {
    // MapLoad takes a file path, so the text has to be written out before the loader can read it.
    testfs::TempDir dir;
    std::string error;
    const host::MapPtr read =
        host::MapLoad(dir.Write("ModbusRegMap.xml", host::PlainMapXml()), host::kPlainPlcType, &error);
    ASSERT_TRUE(read) << error;
    const mapview::PlcType built = host::PlainMapType();
    EXPECT_EQ(built.Name, read->Name);
    EXPECT_EQ(built.Loads, read->Loads);
    EXPECT_EQ(built.AddrCalcuMode, read->AddrCalcuMode);
    EXPECT_EQ(built.MaxReadLen, read->MaxReadLen);
    EXPECT_EQ(built.MaxSpacing, read->MaxSpacing);
    // Lists, entries and areas are compared by position, so the view must also keep the order in
    // which the loader stores them.
    for (int l = 0; l < mapview::kListCount; ++l) {
        const mapview::List &b = built.Lists[l];
        const mapview::List &r = read->Lists[l];
        EXPECT_EQ(b.Kind, r.Kind) << "list " << l;
        EXPECT_EQ(b.Present, r.Present) << "list " << l;
        EXPECT_EQ(b.Count, r.Count) << "list " << l;
        // A difference in size has to end the test here, because the loop below indexes both
        // vectors by the size of the built one.
        ASSERT_EQ(b.Entries.size(), r.Entries.size()) << "list " << l;
        for (size_t e = 0; e < b.Entries.size(); ++e) {
            const mapview::Entry &be = b.Entries[e];
            const mapview::Entry &re = r.Entries[e];
            EXPECT_EQ(be.Name, re.Name);
            EXPECT_EQ(be.Jinzhi, re.Jinzhi) << re.Name;
            EXPECT_EQ(be.BJinzhi, re.BJinzhi) << re.Name;
            for (int a = 0; a < mapview::kAreasPerEntry; ++a) {
                const mapview::Area &ba = be.Areas[a];
                const mapview::Area &ra = re.Areas[a];
                // All fields of an area are joined in one condition, so a failure names the entry
                // and the area but not the field that differs.
                EXPECT_TRUE(ba.AreaType == ra.AreaType && ba.RelReg == ra.RelReg && ba.dword == ra.dword &&
                            ba.BInW == ra.BInW && ba.AddrIsMultipleOf8 == ra.AddrIsMultipleOf8 &&
                            ba.BaseAddr == ra.BaseAddr && ba.RangeLow == ra.RangeLow && ba.RangeHigh == ra.RangeHigh)
                    << re.Name << " area " << a;
            }
        }
    }
}

// mbhost uses the copy of its map that ships with it only while its bytes
// are the text it would write (and writes its own when they are not): a
// copy left behind by a change to the text would cost every run the write.
TEST(PlainAddresses, ShippedMapIsTheTextMbhostWrites) {
    // Binary mode keeps line endings as they are stored; a translated line ending would hide or
    // invent a difference in a comparison of bytes.
    std::FILE *file = std::fopen(MBRTU_PLAIN_MAP_COPY, "rb");
    ASSERT_NE(file, nullptr) << MBRTU_PLAIN_MAP_COPY;
    std::string bytes;
    char chunk[4096];
    // A read may fill only part of the chunk, so just the bytes received are appended, and the
    // loop ends when a read returns none.
    for (size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.append(chunk, got);
    }
    std::fclose(file);
    EXPECT_EQ(bytes, host::PlainMapXml()) << "write host::PlainMapXml() into " << MBRTU_PLAIN_MAP_COPY;
}

TEST(PlainAddresses, SayWhatIsWrongWithTheWholeText) {
    // The expected text is searched for within the message, so wording around it may change
    // without breaking the test.
    struct Case {
        const char *text;
        const char *says;
    };
    // Most rows sit just past a limit: 65536 for an address, 16 for a bit, 255 for a station. A
    // bit suffix is valid on a register only, since a coil or discrete input has no bits to choose
    // from. Trailing characters spoil the number: 1x is refused, not read as 1.
    const Case cases[] = {
        {"hr:65536", "in 'hr:65536': '65536' is not an address 0 to 65535"},
        {"hr:", "in 'hr:': expected a number after 'hr:', 0 to 65535"},
        {"hr:1.16", "bit '16' must be 0 to 15"},
        {"coil:1.2", "a coil is a bit already"},
        {"di:1.2", "a discrete input is a bit already"},
        {"hr:1@x", "station 'x' must be a decimal number 0..254"},
        {"hr:1@255", "station '255' must be a decimal number 0..254 (0 broadcasts)"},
        {"ir:1x", "'1x' is not an address"},
    };
    for (const Case &c : cases) {
        host::PlainAddress a;
        std::string error;
        EXPECT_FALSE(host::ParsePlain(c.text, &a, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

} // namespace
