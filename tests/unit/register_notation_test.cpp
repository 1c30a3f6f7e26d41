// Register numbers as device manuals write them, each with the wire address
// it names, and the forms mbhost convert prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/register_notation.h"

namespace {

struct Case {
    const char *text;
    bool oneBased;
    const char *wire; // nullptr: refused
};

TEST(RegisterNotation, EachFormWithItsWireAddress) {
    const std::vector<Case> cases = {
        {"40101", false, "hr:100"},       {"400101", false, "hr:100"},
        {"4x0101", false, "hr:100"},      {"4X101", false, "hr:100"},
        {"40001", false, "hr:0"},         {"49999", false, "hr:9998"},
        {"465536", false, "hr:65535"},    {"4x65536", false, "hr:65535"},
        {"30001", false, "ir:0"},         {"300010.3@2", false, "ir:9.3@2"},
        {"00001", false, "coil:0"},       {"0x0001", false, "coil:0"},
        {"100020@7", false, "di:19@7"},   {"hr:100", false, "hr:100"},
        {"hr:0x10", false, "hr:0x10"},    {"hr:101", true, "hr:100"},
        {"HR:1.15@3", true, "hr:0.15@3"}, {"coil:65536", true, "coil:65535"},
        {"40101", true, "hr:100"},  // counts from 1 with or without the option
        {"W:D100", true, "W:D100"}, // a map's tag is left alone
        {"40000", false, nullptr},  // register 0: the notation counts from 1
        {"400000", false, nullptr},       {"465537", false, nullptr},
        {"4x0", false, nullptr},          {"4x", false, nullptr},
        {"4001", false, nullptr},    // four digits: no notation
        {"4000101", false, nullptr}, // seven
        {"20001", false, nullptr},   // no table 2
        {"hr:0", true, nullptr},          {"hr:65537", true, nullptr},
        {"hr:0x10", true, nullptr}, // counted from 1, decimal only
    };
    for (const Case &c : cases) {
        std::string wire;
        std::string error;
        const bool ok = host::ToWireForm(c.text, c.oneBased, &wire, &error);
        if (c.wire == nullptr) {
            EXPECT_FALSE(ok) << c.text << " gave " << wire;
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(wire, c.wire) << c.text;
        }
    }
}

TEST(RegisterNotation, FormsOfAnAddress) {
    host::PlainAddress a;
    a.Table = "hr";
    a.Number = 100;
    EXPECT_EQ(host::NotationForms(a), "hr:100 (wire), hr:101 (--one-based), 40101, 400101, 4x0101");
    a.Table = "coil";
    a.Number = 9999; // register 10000: past the five-digit form
    EXPECT_EQ(host::NotationForms(a), "coil:9999 (wire), coil:10000 (--one-based), 010000, 0x10000");
}

} // namespace
