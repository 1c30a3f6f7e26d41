// mbsim's device functions: diagnostics (08) with the counters each station
// keeps and listen only mode, report server ID (17) and read device
// identification (43/14), as the bytes on the wire (CRCs stated).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port.h"
#include "frame.h"
#include "options.h"
#include "slave.h"

namespace {

using fake::Hex;
using fake::ToHex;
using mbsim::Outcome;

// Feeds whole request frames in hex to a simulated slave and compares the answer bytes, the
// outcome and the counters. The slave lives as long as the fixture and is changed by what it
// serves, so the order of requests within a test matters: counters add up and listen only mode
// lasts until a restart. It holds stations 1 and 7, and its identity leaves out object 3 so that
// requests for an absent object can be tried. The last two tests need no slave and check the
// request length rule and the option parser directly.
struct DeviceFixture {
    mbsim::Slave slave = mbsim::MakeSlave({1, 7}, mbsim::kDriverLimits, {});
    DeviceFixture() { slave.identity = {{0, "V"}, {1, "P"}, {2, "1.2"}, {4, "Pump"}}; }
    // Takes the request with its CRC and returns the answer the same way, or an empty string when
    // the slave stays silent. Pass an outcome to learn how the frame was handled.
    std::string Serve(const char *request, Outcome *outcome = nullptr) {
        const std::vector<uint8_t> in = Hex(request);
        uint8_t out[mbsim::kMaxFrame];
        const mbsim::Reply reply = mbsim::ServeFrame(slave, in.data(), static_cast<int>(in.size()), out);
        if (outcome != nullptr) {
            *outcome = reply.outcome;
        }
        return ToHex(std::vector<uint8_t>(out, out + reply.length));
    }
};

// In a stream answer, the bytes after the conformity level are more follows, next object and
// object count, then number, length and text for each object: 02 03 31 2E 32 is object 2, three
// bytes, "1.2". An exception answer sets the top bit of the function code, so 2B comes back as AB
// and 08 as 88.
TEST(SimDevice, AnswersIdentificationServerIdAndDiagnostics) {
    DeviceFixture f;
    const struct {
        const char *what;
        const char *request;
        const char *response;
    } cases[] = {
        {"43/14 basic stream: objects 0 to 2, conformity 82 (regular, individual access)", "01 2B 0E 01 00 70 77",
         "01 2B 0E 01 82 00 00 03 00 01 56 01 01 50 02 03 31 2E 32 2C A6"},
        {"43/14 regular stream from an object it lacks: from the first", "01 2B 0E 02 03 30 86",
         "01 2B 0E 02 82 00 00 04 00 01 56 01 01 50 02 03 31 2E 32 04 04 50 75 6D 70 10 3F"},
        {"43/14 one object", "01 2B 0E 04 04 72 E4", "01 2B 0E 04 82 00 00 01 04 04 50 75 6D 70 59 C4"},
        {"43/14 one object it lacks: illegal data address", "01 2B 0E 04 09 B3 21", "01 AB 02 DE F1"},
        {"43/14 code 5: illegal data value", "01 2B 0E 05 00 72 B7", "01 AB 03 1F 31"},
        {"43 with MEI type 0D: illegal function", "01 2B 0D 01 00 80 77", "01 AB 01 9E F0"},
        {"17: station, run indicator ON, vendor name", "01 11 C0 2C", "01 11 03 01 FF 56 6D 83"},
        {"08/00 returns the query data", "01 08 00 00 A5 37 DA 8D", "01 08 00 00 A5 37 DA 8D"},
        {"08/02 diagnostic register", "01 08 00 02 00 00 41 CB", "01 08 00 02 00 00 41 CB"},
        {"08/01 restart with data other than 0000 or FF00", "01 08 00 01 12 34 BC BC", "01 88 03 06 01"},
        {"08/99: illegal function", "01 08 00 63 00 00 10 15", "01 88 01 87 C0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.Serve(c.request), c.response);
    }
}

TEST(SimDevice, CountsWhatTheLineCarries) {
    DeviceFixture f;
    // A frame with a bad CRC adds to the bus errors but not to the bus messages, which is why the
    // first counter read below gives 3: the two good frames and the read itself.
    f.Serve("01 03 00 00 00 01 00 00"); // a bad CRC
    f.Serve("01 07 41 E2");             // answered with exception 01
    f.Serve("00 06 00 01 00 03 99 DA"); // a broadcast, left unanswered
    // Each counter request is itself a message on the bus and for the station.
    EXPECT_EQ(f.Serve("01 08 00 0B 00 00 91 C9"), "01 08 00 0B 00 03 D1 C8"); // bus messages 3
    EXPECT_EQ(f.Serve("01 08 00 0C 00 00 20 08"), "01 08 00 0C 00 01 E1 C8"); // bus errors 1
    EXPECT_EQ(f.Serve("01 08 00 0D 00 00 71 C8"), "01 08 00 0D 00 01 B0 08"); // exceptions 1
    // Six messages reached station 1 by now: the exception, the broadcast and four counter
    // requests, this one included.
    EXPECT_EQ(f.Serve("01 08 00 0E 00 00 81 C8"), "01 08 00 0E 00 06 01 CA"); // server messages 6
    EXPECT_EQ(f.Serve("01 08 00 0F 00 00 D0 08"), "01 08 00 0F 00 01 11 C8"); // no response 1
    // Station 7 saw every good frame and answered none.
    EXPECT_EQ(f.slave.stations[1].device.counters.busMessages, 7);
    // Only the broadcast was meant for station 7 as well; the other good frames named station 1.
    EXPECT_EQ(f.slave.stations[1].device.counters.serverMessages, 1);
    EXPECT_EQ(f.Serve("01 08 00 0A 00 00 C0 09"), "01 08 00 0A 00 00 C0 09"); // clear
    // The clear request leaves no count behind, so the 1 is this request alone.
    EXPECT_EQ(f.Serve("01 08 00 0B 00 00 91 C9"), "01 08 00 0B 00 01 50 09"); // bus messages 1
}

TEST(SimDevice, ListenOnlyUntilRestart) {
    DeviceFixture f;
    Outcome outcome{};
    EXPECT_EQ(f.Serve("01 08 00 04 00 00 A1 CA", &outcome), "");
    EXPECT_EQ(outcome, Outcome::kSilent);
    // An ordinary read that would otherwise be answered. Silence here shows that the mode holds
    // after the request that set it.
    EXPECT_EQ(f.Serve("01 03 00 64 00 01 C5 D5", &outcome), "");
    EXPECT_EQ(outcome, Outcome::kSilent);
    // The restart takes the station out of listen only mode, unanswered.
    EXPECT_EQ(f.Serve("01 08 00 01 00 00 B1 CB", &outcome), "");
    EXPECT_EQ(outcome, Outcome::kSilent);
    f.Serve("01 03 00 64 00 01 C5 D5", &outcome);
    EXPECT_EQ(outcome, Outcome::kAnswered);
}

TEST(SimDevice, StreamsObjectsThatDoNotFitOneAnswer) {
    DeviceFixture f;
    // With number and length bytes the two objects take 202 and 102 bytes, more than the 256 bytes
    // of a serial frame can hold together, so the second must wait for another request.
    f.slave.identity[0x80] = std::string(200, 'x');
    f.slave.identity[0x81] = std::string(100, 'y');
    const std::vector<uint8_t> first = Hex(f.Serve("01 2B 0E 03 80 70 B7"));
    // Stops the test here if the answer is short, since the checks below index into it.
    ASSERT_GE(first.size(), 10u);
    EXPECT_EQ(first[4], 0x83); // extended, individual access
    EXPECT_EQ(first[5], 0xFF); // more follows
    EXPECT_EQ(first[6], 0x81); // from object 81
    EXPECT_EQ(first[7], 1);    // one object in this answer
    EXPECT_EQ(first[8], 0x80);
}

// A positive length includes the CRC: 01 2B 0E needs a code, an object number and two CRC bytes
// more, 7 in all. 0 means too few bytes have come to decide, as when half the diagnostic
// subfunction is missing. -1 means these bytes give no length, as with 08/00, whose data may be of
// any size.
TEST(SimDevice, FramesTheNewRequestsByLength) {
    const struct {
        const char *request;
        int length;
    } cases[] = {
        {"01 11", 4}, {"01 2B 0E", 7}, {"01 2B 0D", -1}, {"01 08 00 0B", 8}, {"01 08 00 00", -1}, {"01 08 00", 0},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> bytes = Hex(c.request);
        EXPECT_EQ(mbsim::ExpectedRequestLength(bytes.data(), static_cast<int>(bytes.size())), c.length) << c.request;
    }
}

TEST(SimDevice, IdentOptionSetsAndRemovesObjects) {
    mbsim::Options o;
    std::string error;
    // Object numbers may be decimal or hex, and an empty text removes the object. The station
    // given replaces the default list instead of adding to it.
    ASSERT_TRUE(
        mbsim::ParseOptions({"--ident", "4=Pump", "--ident", "0x80=x", "--ident", "1=", "--station", "255"}, o, error))
        << error;
    EXPECT_EQ(o.identity.at(4), "Pump");
    EXPECT_EQ(o.identity.at(0x80), "x");
    EXPECT_EQ(o.identity.count(1), 0u);
    EXPECT_EQ(o.stations, std::vector<uint8_t>{255});
    // In turn: a number too large for one byte, no equals sign, no number, and digits that are not
    // hex.
    for (const char *bad : {"300=x", "4", "=x", "0xZZ=x"}) {
        EXPECT_FALSE(mbsim::ParseOptions({"--ident", bad}, o, error)) << bad;
    }
    // An answer with this one object would take 8 bytes of header, 2 of number and length, 245 of
    // text and 2 of CRC: 257, one more than a serial frame holds.
    EXPECT_FALSE(mbsim::ParseOptions({"--ident", "5=" + std::string(245, 'a')}, o, error));
}

} // namespace
