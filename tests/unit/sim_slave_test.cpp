// mbsim's slave model: request frame in, response frame out, as the bytes on
// the wire (CRCs included, stated rather than recomputed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port.h"
#include "slave.h"

namespace {

using fake::Hex;
using fake::ToHex;
using mbsim::Outcome;

// Station 1 (and 7) with a few known cells: holding 100, 101 = 1234 ABCD,
// input 0 = 0102, coils 8, 10, 11, 15, 16 on, discrete inputs 0 and 3 on.
struct SlaveFixture {
    mbsim::Slave slave;
    // Builds the slave with the given limits and double-word ranges, then fills station 1 alone.
    // Station 7 keeps the tables as MakeSlave leaves them, so an answer that holds zeros for it
    // shows that the two do not share cells.
    explicit SlaveFixture(const mbsim::Limits &limits = mbsim::kDriverLimits,
                          const std::vector<mbsim::DwordRange> &dwords = {})
        : slave(mbsim::MakeSlave({1, 7}, limits, dwords)) {
        // Stations keep the order of the list passed to MakeSlave, so index 0 is station 1.
        mbsim::Station &s = slave.stations[0];
        s.holdingRegs[100] = 0x1234;
        s.holdingRegs[101] = 0xABCD;
        s.inputRegs[0] = 0x0102;
        for (int c : {8, 10, 11, 15, 16})
            s.coils[c] = 1;
        for (int d : {0, 3})
            s.inputs[d] = 1;
    }
    // Returns a reference into the slave, so a test sees the cells as the requests have left them.
    mbsim::Station &station() { return slave.stations[0]; }
};

struct Served {
    Outcome outcome;
    std::string response;
};

// Runs one request through the slave and keeps the outcome beside the response text. Where nothing
// is to be sent the reply's length is 0 and the text is empty, so tests can tell silence from an
// answer.
Served Serve(mbsim::Slave &slave, const std::vector<uint8_t> &request) {
    uint8_t out[mbsim::kMaxFrame];
    const mbsim::Reply reply = mbsim::ServeFrame(slave, request.data(), static_cast<int>(request.size()), out);
    return Served{reply.outcome, ToHex(std::vector<uint8_t>(out, out + reply.length))};
}

struct Case {
    const char *what;
    const char *request;
    const char *response;
};

// The cases run in order on the same slave, so what one writes is there for the next. The trace
// puts the name of the case into a failure message.
void RunCases(mbsim::Slave &slave, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Serve(slave, Hex(c.request)).response, c.response);
    }
}

TEST(SimSlave, AnswersEveryFunctionCode) {
    SlaveFixture f;
    // Bits are packed from the lowest up. Coils 8 to 15 have 8, 10, 11 and 15 on, which is 1 + 4 +
    // 8 + 128 = 8D, and coil 16 alone gives the second byte 01. Discrete inputs 0 and 3 give 1 + 8
    // = 09.
    RunCases(
        f.slave,
        {
            {"fc3 two holding registers", "01 03 00 64 00 02 85 D4", "01 03 04 12 34 AB CD 00 20"},
            {"fc4 one input register", "01 04 00 00 00 01 31 CA", "01 04 02 01 02 39 61"},
            {"fc1 ten coils from 8", "01 01 00 08 00 0A 3D CF", "01 01 02 8D 01 1D 6C"},
            {"fc2 five discrete inputs", "01 02 00 00 00 05 B8 09", "01 02 01 09 61 8E"},
            {"fc5 echoes", "01 05 00 05 FF 00 9C 3B", "01 05 00 05 FF 00 9C 3B"},
            {"fc6 echoes", "01 06 00 01 00 03 98 0B", "01 06 00 01 00 03 98 0B"},
            {"fc15 echoes address and quantity", "01 0F 00 14 00 0A 02 CD 01 73 7C", "01 0F 00 14 00 0A 95 C8"},
            {"fc16 echoes address and quantity", "01 10 00 01 00 02 04 00 0A 01 02 92 30", "01 10 00 01 00 02 10 08"},
        });
}

TEST(SimSlave, WritesLandInTheTables) {
    SlaveFixture f;
    RunCases(f.slave, {
                          {"fc5", "01 05 00 05 FF 00 9C 3B", "01 05 00 05 FF 00 9C 3B"},
                          {"fc6", "01 06 00 01 00 03 98 0B", "01 06 00 01 00 03 98 0B"},
                          {"fc15", "01 0F 00 14 00 0A 02 CD 01 73 7C", "01 0F 00 14 00 0A 95 C8"},
                      });
    mbsim::Station &s = f.station();
    EXPECT_EQ(s.coils[5], 1);
    EXPECT_EQ(s.holdingRegs[1], 3u);
    // CD 01: coils 20..29 = 1 0 1 1 0 0 1 1, 1 0
    const std::vector<uint8_t> coils(s.coils.begin() + 20, s.coils.begin() + 30);
    EXPECT_EQ(coils, (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
    // Ten coils were written, 20 to 29. The six spare bits of the second data byte must not reach
    // the coils after them.
    EXPECT_EQ(s.coils[30], 0);
    // Register 1 still holds the 3 from the fc6 case, so this also shows a write over an earlier
    // value.
    Serve(f.slave, Hex("01 10 00 01 00 02 04 00 0A 01 02 92 30"));
    EXPECT_EQ(s.holdingRegs[1], 0x000Au);
    EXPECT_EQ(s.holdingRegs[2], 0x0102u);
    // FF00 switched the coil on above, and 0000 switches it off again.
    Serve(f.slave, Hex("01 05 00 05 00 00 DD CB"));
    EXPECT_EQ(s.coils[5], 0);
}

TEST(SimSlave, AnswersExceptionsForWhatItCannotServe) {
    SlaveFixture f;
    // An exception answers with the function code plus 80 and one code byte: 01 for an unknown
    // function, 02 for addresses outside the table, 03 for a bad quantity or value. Ten coils need
    // two data bytes and two registers need four, so the last two requests carry a byte count that
    // contradicts their quantity.
    RunCases(f.slave,
             {
                 {"unknown function code 7", "01 07 00 00 00 01 75 CA", "01 87 01 82 30"},
                 {"quantity 0", "01 03 00 00 00 00 45 CA", "01 83 03 01 31"},
                 {"128 registers", "01 03 00 00 00 80 44 6A", "01 83 03 01 31"},
                 {"past address 65535", "01 03 FF FF 00 02 C4 2F", "01 83 02 C0 F1"},
                 {"fc5 value neither FF00 nor 0000", "01 05 00 05 12 34 D0 BC", "01 85 03 02 91"},
                 {"fc15 byte count short of the quantity", "01 0F 00 14 00 0A 01 CD AE C3", "01 8F 03 04 31"},
                 {"fc16 byte count short of the quantity", "01 10 00 01 00 02 02 00 0A 27 C2", "01 90 03 0C 01"},
             });
    EXPECT_EQ(f.station().coils[5], 0) << "a refused write changes nothing";
}

TEST(SimSlave, IgnoresBadFramesAndOtherStations) {
    SlaveFixture f;
    // The CRC bytes are those of the first fc3 request, swapped.
    EXPECT_EQ(Serve(f.slave, Hex("01 03 00 64 00 02 D4 85")).outcome, Outcome::kBadFrame);
    EXPECT_EQ(Serve(f.slave, Hex("01 03 00 64")).outcome, Outcome::kBadFrame);
    // This frame is addressed to station 2, which the slave does not serve. That is a different
    // outcome from a damaged frame, though neither gets an answer.
    EXPECT_EQ(Serve(f.slave, Hex("02 03 00 64 00 02 85 E7")).outcome, Outcome::kNotForUs);
    // Station 7 is served too, with its own (empty) tables.
    EXPECT_EQ(Serve(f.slave, Hex("07 03 00 64 00 01 C5 B3")).response, "07 03 02 00 00 30 44");
}

TEST(SimSlave, BroadcastWritesEveryStationAndAnswersNothing) {
    SlaveFixture f;
    // Address 0 is the broadcast: register 7 is written in both stations, and nothing is sent
    // back.
    const Served served = Serve(f.slave, Hex("00 06 00 07 12 34 34 AD"));
    EXPECT_EQ(served.outcome, Outcome::kBroadcast);
    EXPECT_EQ(served.response, "");
    EXPECT_EQ(f.slave.stations[0].holdingRegs[7], 0x1234u);
    EXPECT_EQ(f.slave.stations[1].holdingRegs[7], 0x1234u);
}

// Quantities at and one past each limit; the responses are too long to
// state whole, so their header, length and byte count are checked.
TEST(SimSlave, AcceptsTheDriversQuantitiesAndTheStandardOnesUnderStrict) {
    struct Limit {
        const char *what;
        mbsim::Limits limits;
        const char *request;
        const char *header; // "" for an exception 03
        size_t length;
    };
    // A response is three header bytes, the data and two CRC bytes; an exception is five bytes in
    // all. 07 F8 is 2040 coils in 255 bytes, or FF, and 07 D0 is 2000 coils in 250 bytes, or FA.
    const Limit cases[] = {
        {"2040 coils", mbsim::kDriverLimits, "01 01 00 00 07 F8 3F B8", "01 01 FF", 3 + 255 + 2},
        {"2041 coils", mbsim::kDriverLimits, "01 01 00 00 07 F9 FE 78", "", 5},
        {"strict 2000 coils", mbsim::kStandardLimits, "01 01 00 00 07 D0 3F A6", "01 01 FA", 3 + 250 + 2},
        {"strict 2001 coils", mbsim::kStandardLimits, "01 01 00 00 07 D1 FE 66", "", 5},
        {"127 registers", mbsim::kDriverLimits, "01 03 00 00 00 7F 04 2A", "01 03 FE", 3 + 254 + 2},
        {"strict 125 registers", mbsim::kStandardLimits, "01 03 00 00 00 7D 85 EB", "01 03 FA", 3 + 250 + 2},
        {"strict 126 registers", mbsim::kStandardLimits, "01 03 00 00 00 7E C5 EA", "", 5},
    };
    for (const Limit &c : cases) {
        SCOPED_TRACE(c.what);
        // The limits are handed over when the slave is made, so each case needs its own fixture.
        SlaveFixture f(c.limits);
        const std::vector<uint8_t> request = Hex(c.request);
        uint8_t out[mbsim::kMaxFrame];
        const mbsim::Reply reply = mbsim::ServeFrame(f.slave, request.data(), static_cast<int>(request.size()), out);
        const std::string head = ToHex(std::vector<uint8_t>(out, out + 3));
        // An empty header stands for exception 03, whose second byte depends on the request: 81
        // for coils and 83 for registers.
        EXPECT_EQ(head, *c.header ? c.header : (std::string("01 ") + (request[1] == 1 ? "81" : "83") + " 03"));
        EXPECT_EQ(static_cast<size_t>(reply.length), c.length);
        // The expected bytes state no CRC here, so it is checked by computation instead.
        EXPECT_TRUE(mbsim::HasValidCrc(out, reply.length));
    }
}

// The largest writes: 2040 coils (a 264-byte request) and 127 registers,
// refused under --strict (1968 coils, 123 registers).
TEST(SimSlave, TakesTheLargestWrites) {
    std::vector<uint8_t> coils = Hex("01 0F 00 00 07 F8 FF");
    coils.insert(coils.end(), 255, 0xA5);
    // These two bytes are the CRC of exactly this header and fill. If the fill or the quantity
    // changes, they must change too, or the frame is refused as damaged; the same goes for the CRC
    // of the register request.
    coils.insert(coils.end(), {0xC0, 0x51});
    std::vector<uint8_t> regs = Hex("01 10 00 00 00 7F FE");
    for (int i = 0; i < 127; ++i) {
        // Register i gets 0x12 in the high byte and i in the low one, so register 126 ends as
        // 0x127E and a shifted write would show.
        regs.insert(regs.end(), {0x12, static_cast<uint8_t>(i)});
    }
    regs.insert(regs.end(), {0x9D, 0xBD});
    ASSERT_EQ(coils.size(), 264u);

    SlaveFixture f;
    // 17 characters are six bytes in hex with the spaces between them: the echoed header without
    // its CRC.
    EXPECT_EQ(Serve(f.slave, coils).response.substr(0, 17), "01 0F 00 00 07 F8");
    EXPECT_EQ(f.station().coils[0], 1); // A5: 1 0 1 0 0 1 0 1
    EXPECT_EQ(f.station().coils[1], 0);
    // Coil 2039 is 254 * 8 + 7, the top bit of the last data byte, and A5 has that bit set.
    EXPECT_EQ(f.station().coils[2039], 1);
    EXPECT_EQ(Serve(f.slave, regs).response.substr(0, 17), "01 10 00 00 00 7F");
    EXPECT_EQ(f.station().holdingRegs[126], 0x127Eu);

    SlaveFixture strict(mbsim::kStandardLimits);
    // The same frames meet the lower limits, 2040 coils against 1968 and 127 registers against
    // 123.
    EXPECT_EQ(Serve(strict.slave, coils).response, "01 8F 03 04 31");
    EXPECT_EQ(Serve(strict.slave, regs).response, "01 90 03 0C 01");
}

// Holding 100..199 hold one 32-bit value per address, as PLCs with 32-bit
// registers answer the driver's double-word requests.
TEST(SimSlave, ServesDoubleWordCellsFourBytesEach) {
    SlaveFixture f(mbsim::kDriverLimits, {{mbsim::kHoldingRegs, 100, 199}, {mbsim::kInputRegs, 100, 100}});
    f.station().holdingRegs[100] = 0x12345678;
    f.station().holdingRegs[101] = 0x9ABCDEF0;
    f.station().inputRegs[100] = 7;
    // The quantity counts addresses, so two double words bring eight data bytes, and a write of
    // one must announce four. The read from 98 takes in 98 to 101 and would mix both cell widths,
    // hence exception 02. 64 double words need 256 bytes, one more than the byte count can say.
    RunCases(f.slave, {
                          {"fc3 two double words", "01 03 00 64 00 02 85 D4", "01 03 08 12 34 56 78 9A BC DE F0 7A 25"},
                          {"fc4 one double word", "01 04 00 64 00 01 70 15", "01 04 04 00 00 00 07 BA 46"},
                          {"fc16 one double word", "01 10 00 66 00 01 04 AB CD 12 34 C9 32", "01 10 00 66 00 01 E1 D6"},
                          {"fc16 two bytes for a double word", "01 10 00 66 00 01 02 AB CD 11 33", "01 90 03 0C 01"},
                          {"a read across the range's edge", "01 03 00 62 00 04 E5 D7", "01 83 02 C0 F1"},
                          {"64 double words overflow the byte count", "01 03 00 64 00 40 05 E5", "01 83 03 01 31"},
                          {"fc6 into a double word", "01 06 00 67 00 42 B8 24", "01 06 00 67 00 42 B8 24"},
                      });
    EXPECT_EQ(f.station().holdingRegs[102], 0xABCD1234u);
    EXPECT_EQ(f.station().holdingRegs[103], 0x42u) << "fc6 sets the whole 32-bit value";
}

// Under --strict a double word takes the room of two registers: 62 read,
// 61 written, and exception 03 above.
TEST(SimSlave, StrictDoubleWordQuantitiesCountTwoRegistersEach) {
    SlaveFixture f(mbsim::kStandardLimits, {{mbsim::kHoldingRegs, 0, 999}});
    // Builds an fc16 request for the given number of double words from address 0, with 4 data
    // bytes for each. The byte count is one byte, so the argument must stay at 63 or below.
    const auto write = [](int dwords) {
        std::vector<uint8_t> frame = {
            0x01, 0x10, 0x00, 0x00, 0x00, static_cast<uint8_t>(dwords), static_cast<uint8_t>(4 * dwords)};
        frame.insert(frame.end(), static_cast<size_t>(4 * dwords), 0x11);
        frame.resize(frame.size() + 2); // room for the CRC
        mbsim::AppendCrc(frame.data(), static_cast<int>(frame.size()) - 2);
        return frame;
    };
    // 3E is 62 double words, which count as 124 registers against the limit of 125 and fill 248
    // bytes, or F8. One more would count as 126.
    EXPECT_EQ(Serve(f.slave, Hex("01 03 00 00 00 3E C4 1A")).response.substr(0, 8), "01 03 F8");
    EXPECT_EQ(Serve(f.slave, Hex("01 03 00 00 00 3F 05 DA")).response, "01 83 03 01 31");
    // For writes the limit is 123 registers: 61 double words count as 122, and 62 as 124.
    EXPECT_EQ(Serve(f.slave, write(61)).response.substr(0, 17), "01 10 00 00 00 3D");
    EXPECT_EQ(Serve(f.slave, write(62)).response, "01 90 03 0C 01");
}

} // namespace
