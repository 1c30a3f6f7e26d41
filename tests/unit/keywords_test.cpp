// The keyword table of the register map file and the loader's lookups in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <cstring>

#include "regmap/loader.h"

namespace {

TEST(KeywordTable, HoldsEveryKeywordOnceInByteOrderWithItsPositionAsId) {
    for (int32_t i = 0; i < kKeywordCount; ++i) {
        ASSERT_NE(KeywordTable[i].Text, nullptr) << "row " << i;
        EXPECT_EQ(KeywordTable[i].Id, i) << KeywordTable[i].Text;
        if (i > 0) {
            // strcmp orders by unsigned byte value: capitals before small letters.
            EXPECT_LT(std::strcmp(KeywordTable[i - 1].Text, KeywordTable[i].Text), 0)
                << KeywordTable[i - 1].Text << " / " << KeywordTable[i].Text;
        }
    }
}

TEST(KeywordTable, NamesTheLoaderActsOnSitAtTheirIds) {
    const struct {
        const char *text;
        int32_t id;
    } used[] = {
        {"AddrCalcuMode", kKwAddrCalcuMode},
        {"AddrIsMultipleOf8", kKwAddrIsMultipleOf8},
        {"Area", kKwArea},
        {"AreaType", kKwAreaType},
        {"BInW", kKwBInW},
        {"BJinzhi", kKwBJinzhi},
        {"BaseAddr", kKwBaseAddr},
        {"Jinzhi", kKwJinzhi},
        {"MaxReadLen", kKwMaxReadLen},
        {"MaxSpacing", kKwMaxSpacing},
        {"Range", kKwRange},
        {"Reg", kKwReg},
        {"RelReg", kKwRelReg},
        {"ResCount", kKwResCount},
        {"bitaddr", kKwBitaddr},
        {"byteaddr", kKwByteaddr},
        {"dword", kKwDword},
        {"dwordaddr", kKwDwordaddr},
        {"plc", kKwPlc},
        {"plctype", kKwPlctype},
        {"res", kKwRes},
        {"wordaddr", kKwWordaddr},
    };
    for (const auto &u : used) {
        EXPECT_STREQ(KeywordTable[u.id].Text, u.text);
    }
}

TEST(KeywordSearch, FindsKeywordsExactlyAndNothingElse) {
    const struct {
        const char *name;
        int32_t id;
    } cases[] = {
        {"wordaddr", 126},                                   // last keyword
        {"ACKData", 0},                                      // first keyword
        {"PLC", 83},                                         // a keyword of its own, not plc
        {"plc", 122},      {"plcdesc", 123}, {"plcdes", -1}, // the first letters of a keyword
        {"plctypes", -1},                                    // a keyword and more
        {"", -1},          {"zzz", -1},                      // sorts after the last keyword
        {"~", -1},         {"A", -1},                        // sorts before the first keyword
        {"WORDADDR", -1},                                    // other letter case
        {"Plc", -1},       {"plcType", -1},  {"area", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MB_KeywordId(c.name), c.id) << '"' << c.name << '"';
    }
}

// The row of `name` found one by one: what the id lookup must answer.
int32_t RowOf(const std::string &name) {
    for (int32_t i = 0; i < kKeywordCount; ++i) {
        if (name == KeywordTable[i].Text) {
            return KeywordTable[i].Id;
        }
    }
    return -1;
}

// The id lookup goes by the first byte; it must answer as a search of every
// row does for every keyword, its first letters and a letter more.
TEST(KeywordSearch, IdLookupAgreesWithASearchOfEveryRow) {
    for (int32_t i = 0; i < kKeywordCount; ++i) {
        const std::string text = KeywordTable[i].Text;
        EXPECT_EQ(MB_KeywordId(text.c_str()), i) << text;
        for (const std::string &name : {text.substr(0, text.size() - 1), text + "s", text.substr(1)}) {
            EXPECT_EQ(MB_KeywordId(name.c_str()), RowOf(name)) << name;
        }
    }
}

// The loader asks whether a name is one of the few it acts on; the answer
// must be the id lookup's, kept where it is among them, for every keyword,
// its near misses and every row asked about.
TEST(KeywordSearch, OneRowAndFewRowsAgreeWithTheIdLookup) {
    std::vector<std::string> names = {"", "~", "A", "plcType", "Area "};
    for (int32_t i = 0; i < kKeywordCount; ++i) {
        const std::string text = KeywordTable[i].Text;
        for (const std::string &name : {text, text.substr(0, text.size() - 1), text + "s", text.substr(1)})
            names.push_back(name);
    }
    const int32_t few[] = {kKwAddrCalcuMode, kKwMaxReadLen, kKwMaxSpacing, kKwPlctype, kKwArea};
    for (const std::string &name : names) {
        const int32_t id = MB_KeywordId(name.c_str());
        for (int32_t row = 0; row < kKeywordCount; ++row)
            ASSERT_EQ(MB_IsKeyword(name.c_str(), row), id == row) << '"' << name << "\" row " << row;
        const bool amongFew = std::find(std::begin(few), std::end(few), id) != std::end(few);
        EXPECT_EQ(MB_KeywordAmong(name.c_str(), few, 5), amongFew ? id : -1) << '"' << name << '"';
    }
    EXPECT_EQ(MB_KeywordId(nullptr), -1);
    EXPECT_FALSE(MB_IsKeyword(nullptr, kKwPlc));
    EXPECT_FALSE(MB_IsKeyword("plc", -1));
    EXPECT_FALSE(MB_IsKeyword("plc", kKeywordCount));
    EXPECT_EQ(MB_KeywordAmong("plc", few, 0), -1);
}

TEST(RadixLetters, SmallLettersNameTheBases) {
    const struct {
        char letter;
        uint8_t radix;
    } cases[] = {{'d', 10}, {'h', 16}, {'o', 8}, {'D', 0}, {'H', 0}, {'O', 0}, {'b', 0}, {'x', 0}, {'\0', 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(MB_RadixOf(c.letter), c.radix) << "letter " << static_cast<int>(c.letter);
    }
}

} // namespace
