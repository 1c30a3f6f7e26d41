// What mbhost makes of the bytes a station sent back once the driver has
// rejected them (host/cli/answer.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port.h"
#include "cli/answer.h"
#include "rtu/rtu.h"

namespace {

// The bytes with their CRC appended.
std::vector<uint8_t> Framed(const char *hex) {
    std::vector<uint8_t> frame = fake::Hex(hex);
    const int32_t length = static_cast<int32_t>(frame.size());
    // Makes room for the CRC. The length was taken before this, so it covers the payload only: 3
    // for "01 83 02", whose frame ends up 5 bytes long.
    frame.resize(frame.size() + 2);
    MB_AppendCrc(frame.data(), length);
    return frame;
}

// Takes the first part by value, so it can grow without changing the caller's bytes.
std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> WithBadCrc(std::vector<uint8_t> frame) {
    // The complement differs from the original in every bit, so the CRC cannot match by chance.
    // The frame must not be empty.
    frame.back() = static_cast<uint8_t>(~frame.back());
    return frame;
}

// The station here is the one that was asked; the bytes may name another.
struct AnswerCase {
    const char *what;
    std::vector<uint8_t> bytes;
    uint8_t station;
    const char *says; // "": nothing to tell
};

TEST(Answer, TellsExceptionsOtherStationsAndBadCrcs) {
    // The expected texts give stations in decimal and codes in hex: 0x11 reads as station 17, and
    // 0x90 as function 10 once its exception bit is gone. An exception from another station, or
    // one with a bad CRC, is told by its function alone. The "short answer" announces 4 data bytes
    // but holds 2, so the expected text is empty, as for valid, unknown or noisy input.
    const AnswerCase cases[] = {
        {"exception", Framed("01 83 02"), 1, "station 1 answered exception 02 (illegal data address) to function 03"},
        {"exception to a write", Framed("11 86 04"), 17,
         "station 17 answered exception 04 (server device failure) to function 06"},
        {"exception after stray bytes", Joined(fake::Hex("FF 00"), Framed("01 90 01")), 1,
         "station 1 answered exception 01 (illegal function) to function 10"},
        {"undefined exception code", Framed("01 83 4D"), 1,
         "station 1 answered exception 4D (a code the standard does not define) to function 03"},
        {"another station's read answer", Framed("02 03 02 00 64"), 1,
         "station 2 answered function 03 instead of station 1, with a valid CRC"},
        {"another station's write echo", Framed("02 06 00 64 00 05"), 1,
         "station 2 answered function 06 instead of station 1, with a valid CRC"},
        {"another station's exception", Framed("05 83 02"), 1,
         "station 5 answered function 03 instead of station 1, with a valid CRC"},
        {"bad CRC", WithBadCrc(Framed("01 03 02 00 64")), 1, "station 1 answered function 03 with a bad CRC"},
        {"exception with a bad CRC", WithBadCrc(Framed("01 83 02")), 1,
         "station 1 answered function 03 with a bad CRC"},
        {"bad CRC after stray bytes", Joined(fake::Hex("7F"), WithBadCrc(Framed("01 06 00 64 00 05"))), 1,
         "station 1 answered function 06 with a bad CRC"},
        {"a valid answer of the station", Framed("01 03 02 00 64"), 1, ""},
        {"short answer", fake::Hex("01 03 04 00 64"), 1, ""},
        {"short exception", fake::Hex("01 83 02 C0"), 1, ""},
        {"unknown function", Framed("01 2B 0E"), 1, ""},
        {"one byte", fake::Hex("01"), 1, ""},
        {"noise", fake::Hex("FF FE FD FC FB FA"), 1, ""},
        {"nothing", {}, 1, ""},
    };
    for (const AnswerCase &c : cases) {
        // The empty case passes length 0, and data() of an empty vector may be null. The case's
        // label is printed on failure, since all cases share this one check.
        EXPECT_EQ(host::DescribeAnswer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.station), c.says)
            << c.what;
    }
}

} // namespace
