// mbhost's framing and reading of its own requests' answers (ident, id,
// diag, raw), on frames written out as the bytes on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/device_decode.h"
#include "fake_port.h"

namespace {

using fake::Hex;

// Feeds hand-written frames to the functions behind mbhost's own requests and compares the
// lengths, fields and text lines they return. The cases follow a request's life: words become
// bytes, a CRC is added, the answer's length is worked out from what has arrived, and the whole
// frame is parsed or turned into text. Length and decoding both need the request without its CRC,
// while the parsers and the decoder take answers with the two CRC bytes still on.
TEST(HostDeviceDecode, AnswerLengthFollowsTheFunction) {
    const struct {
        const char *request;
        const char *answer; // what has arrived
        int32_t length;     // 0: more bytes needed to tell, -1: only silence ends it
    } cases[] = {
        {"01 03 00 00 00 02", "01 03 04", 9},
        {"01 03 00 00 00 02", "01 83", 5},
        {"01 03 00 00 00 02", "01", 0},
        {"01 06 00 10 12 34", "01 06", 8},
        {"01 08 00 00 A5 37 00 01", "01 08", 10}, // the echo of the request
        {"01 11", "01 11 03", 8},
        {"01 2B 0E 01 00", "01 2B 0E 01 83 00 00 01 00 02 41 42", 14},
        {"01 2B 0E 01 00", "01 2B 0E 01 83 00 00 02 00 02 41 42", 0}, // the second object not seen yet
        {"01 2B 0E 01 00", "01 2B 0E 01 83 00 00", 0},
        {"01 2B 0D 01 00", "01 2B 0D", -1},
        {"01 41", "01 41 12", -1},
    };
    // Lengths include the CRC: a read of two registers is 3 + 4 + 2 = 9, an exception 3 + 2 = 5.
    // The identification answer has to be walked object by object, 12 + 2 = 14 for one; if it
    // announces two, the second's length is still to come and the result is 0.
    for (const auto &c : cases) {
        const std::vector<uint8_t> answer = Hex(c.answer);
        EXPECT_EQ(host::AnswerLength(Hex(c.request), answer.data(), static_cast<int32_t>(answer.size())), c.length)
            << c.answer;
    }
}

// The low-order byte goes first, so a CRC of 0x2CC0 is sent as C0 2C.
TEST(HostDeviceDecode, RequestsGetTheirCrc) {
    EXPECT_EQ(fake::ToHex(host::WithCrc(Hex("01 2B 0E 01 00"))), "01 2B 0E 01 00 70 77");
    EXPECT_EQ(fake::ToHex(host::WithCrc(Hex("01 11"))), "01 11 C0 2C");
}

// A word may carry several bytes and an optional 0x, so three words give five bytes here. An odd
// number of digits is refused, not padded, as is a prefix with no digits after it.
TEST(HostDeviceDecode, ParsesHexWords) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(host::ParseHexBytes({"01", "0x2B", "0e0401"}, &bytes, &error)) << error;
    EXPECT_EQ(bytes, Hex("01 2B 0E 04 01"));
    for (const char *bad : {"1", "0x", "GG", "012", "-1"}) {
        EXPECT_FALSE(host::ParseHexBytes({bad}, &bytes, &error)) << bad;
    }
}

TEST(HostDeviceDecode, RefusesIdentificationObjectsThatOverrunTheFrame) {
    host::IdentAnswer a;
    // The object claims 5 bytes, but only 41 42 stand before the CRC.
    EXPECT_FALSE(host::ParseIdentAnswer(Hex("01 2B 0E 01 83 00 00 02 00 05 41 42 EA 95"), &a));
    ASSERT_TRUE(host::ParseIdentAnswer(Hex("01 2B 0E 04 83 00 00 01 04 04 50 75 6D 70 08 01"), &a));
    ASSERT_EQ(a.Objects.size(), 1u);
    EXPECT_EQ(a.Objects[0].Id, 4);
    EXPECT_EQ(a.Objects[0].Value, "Pump");
    EXPECT_EQ(a.Conformity, 0x83);
    EXPECT_FALSE(a.More);
}

TEST(HostDeviceDecode, ReadsTheServerIdLayoutWhereItIsFound) {
    host::ServerIdAnswer a;
    ASSERT_TRUE(host::ParseServerId(Hex("01 11 02 05 00 BE 6C"), &a));
    EXPECT_TRUE(a.HasRunIndicator);
    EXPECT_EQ(a.Id, 5);
    EXPECT_FALSE(a.Running);
    // pymodbus's layout: its identity text, the run indicator last.
    ASSERT_TRUE(host::ParseServerId(Hex("01 11 03 50 43 FF 00 00"), &a));
    // 43 stands where the first frame had its indicator, so that layout is not recognised, yet the
    // frame still parses.
    EXPECT_FALSE(a.HasRunIndicator);
    EXPECT_FALSE(host::ParseServerId(Hex("01 11 05 50 43 FF 00 00"), &a)); // the byte count overruns
}

// The request supplies what the answer lacks: the first address and how many coils were asked for.
// 0D is 1101 in binary, read from the low bit as 1, 0, 1, 1, and the second data byte yields no
// lines because only four coils were requested.
TEST(HostDeviceDecode, DecodesAnswersAsFarAsItKnowsThem) {
    const struct {
        const char *request;
        const char *answer;
        std::vector<std::string> lines;
    } cases[] = {
        {"01 01 00 00 00 04",
         "01 01 02 0D 01 7C AC",
         {"read, 2 bytes of data", "coil:0           1", "coil:1           0", "coil:2           1",
          "coil:3           1"}},
        {"01 03 00 00 00 01", "01 83 02 C0 F1", {"exception 02 (illegal data address) to function 03"}},
        {"01 06 00 10 12 34", "01 06 00 10 12 34 85 78", {"write of one value: address 16, value 0x1234"}},
        {"01 41", "01 41 12 34 5C BB", {"function 41, data 12 34 (not decoded)"}},
        {"01 11", "01 11 02 05 00 BE 6C", {"report server ID, 2 bytes: 05 00", "server ID 05, run indicator OFF"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(host::DecodeAnswer(Hex(c.request), Hex(c.answer)), c.lines) << c.answer;
    }
}

// Plain digits are decimal, 0x marks hexadecimal. An unnamed number such as 99 is still accepted,
// as kind Other, but 70000 and 0x1FFFF do not fit in 16 bits and fail.
TEST(HostDeviceDecode, FindsDiagnosticsSubfunctionsByNumberOrName) {
    host::DiagSub sub{};
    ASSERT_TRUE(host::FindDiagSub("11", &sub));
    EXPECT_STREQ(sub.Name, "bus-messages");
    ASSERT_TRUE(host::FindDiagSub("0x0E", &sub));
    EXPECT_STREQ(sub.Name, "server-messages");
    ASSERT_TRUE(host::FindDiagSub("clear", &sub));
    EXPECT_EQ(sub.Code, 10);
    ASSERT_TRUE(host::FindDiagSub("99", &sub));
    EXPECT_EQ(sub.Kind, host::DiagKind::Other);
    for (const char *bad : {"nope", "70000", "0x", "0x1FFFF", "-1"}) {
        EXPECT_FALSE(host::FindDiagSub(bad, &sub)) << bad;
    }
    EXPECT_EQ(host::DiagCounters().size(), 8u);
}

} // namespace
