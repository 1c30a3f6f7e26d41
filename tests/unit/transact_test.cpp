// The exchange on the line: the hunt window by baud rate, the station hunt,
// and the resend policy with its two counters, its pauses and its purges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_port.h"
#include "regmap/regmap.h"
#include "rtu/rtu.h"

namespace {

using fake::Ev;
using fake::Hex;
using fake::ToHex;

TEST(CharAttempts, FollowTheSinglePrecisionFormula) {
    struct Case {
        int32_t baud;
        int32_t attempts;
    };
    const Case cases[] = {
        {0, 0},    {-9600, 0}, {300, 0},  {833, 0},  {834, 1},   {1200, 1},   {1666, 1},   {1667, 2},   {2400, 2},
        {2499, 2}, {2500, 3},  {4800, 5}, {5000, 6}, {9600, 11}, {19200, 23}, {38400, 46}, {57600, 69}, {115200, 138},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MB_CharAttempts(10, c.baud), c.attempts) << c.baud << " bit/s";
    }
    EXPECT_EQ(MB_CharAttempts(0, 9600), 0);
    EXPECT_EQ(MB_CharAttempts(INT32_MAX, INT32_MAX), INT32_MAX); // saturates instead of overflowing
}

// A connection on a fresh fake port, with a map (the hunt needs one).
struct Rig {
    explicit Rig(int32_t baud = 9600, int32_t retries = 3) : tc(port, &map, baud, retries) {
        std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
    }

    RegMap map{};
    fake::FakePort port;
    fake::TestConn tc;
};

// The station hunt inside the exchange: one-byte reads with the link
// settings, the first of each answer and as many again as the window holds
// after a stray byte. A hunt that finds its station goes on to the rest of
// the answer; one that does not pauses and purges first.
TEST(Hunt, SkipsStrayBytesWithinTheWindowOfTheBaudRate) {
    struct Case {
        int32_t baud;
        int strays; // bytes ahead of the station byte
        bool found;
        int reads;
    };
    const Case cases[] = {
        {9600, 0, true, 1},
        {9600, 10, true, 11},  // 11 attempts: 10 strays and the station
        {9600, 11, false, 11}, // the 11th stray uses the last attempt
        {4800, 4, true, 5},
        {4800, 10, false, 5},
        // Below 834 bit/s the window holds no character, yet one read is made
        {600, 0, true, 1},
        {300, 0, true, 1},
        {300, 1, false, 1},
        {0, 0, true, 1},
    };
    const std::vector<uint8_t> good = Hex("01 03 02 12 34 B5 33");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " bit/s, " << c.strays << " strays");
        Rig rig(c.baud, 1);
        std::vector<uint8_t> answer(static_cast<size_t>(c.strays), 0xFF);
        answer.insert(answer.end(), good.begin(), good.end());
        rig.port.Reply(answer);
        uint8_t frame[260] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
        EXPECT_EQ(MB_Transact(&rig.tc.conn, frame, 6, 5, 0x01), c.found ? 1 : 0);
        std::string hunt = "W";
        for (int i = 0; i < c.reads; ++i) {
            hunt += " R1+";
        }
        const std::string trace = rig.port.Trace();
        EXPECT_EQ(trace.substr(0, hunt.size() + 3), hunt + (c.found ? " R6" : " S5")) << trace;
        if (c.found) {
            EXPECT_EQ(ToHex({frame, frame + 7}), ToHex(good));
        }
    }
}

TEST(Hunt, EndsAtTheFirstTimeOutAndReadsNothingWithoutAMap) {
    Rig rig(9600, 1);
    rig.port.Silence();
    uint8_t frame[260] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(MB_Transact(&rig.tc.conn, frame, 6, 5, 0x01), 0);
    EXPECT_EQ(rig.port.Trace(), "W R1+ S5 Z8 Z4 R6 S5 Z8 Z4 R7+ Z8 Z4");

    rig.port.ClearLog();
    rig.port.Reply(Hex("01 03 02 12 34 B5 33"));
    rig.tc.conn.Map = nullptr;
    EXPECT_EQ(MB_Transact(&rig.tc.conn, frame, 6, 5, 0x01), 0);
    EXPECT_EQ(rig.port.Trace().substr(0, 14), "W S5 Z8 Z4 R6 ");
}

// The two kinds of exchange on one resend policy: a register read from
// station 1, its answer over the request (MB_Transact), and a write of one
// register with function code 16, its answer apart (MB_TransactWrite). Each
// with the answers a test may script by name.
struct Shape {
    const char *name;
    const char *request;
    const char *onWire;  // the request with its CRC
    const char *good;    // the answer of a slave that is well
    const char *badCrc;  // the same with the CRC bytes swapped
    const char *cut;     // too short
    const char *otherFc; // a valid frame of another function code, as long as the good one
    const char *fault;   // an exception answer, too short for the one expected
    const char *faultPadded;
};

constexpr Shape kRead = {
    "read",        "01 03 00 00 00 01",    "01 03 00 00 00 01 84 0A", "01 03 02 12 34 B5 33", "01 03 02 12 34 33 B5",
    "01 03 02 12", "01 04 02 12 34 B4 47", "01 83 02 C0 F1",          "01 83 02 C0 F1 00 00"};
constexpr Shape kWrite = {"write",
                          "01 10 00 00 00 01 02 12 34",
                          "01 10 00 00 00 01 02 12 34 AB 27",
                          "01 10 00 00 00 01 01 C9",
                          "01 10 00 00 00 01 C9 01",
                          "01 10 00 00",
                          "01 0F 00 00 00 01 94 0B",
                          "01 90 02 CD C1",
                          "01 90 02 CD C1 00 00 00"};
constexpr const Shape *kShapes[] = {&kRead, &kWrite};
constexpr int32_t kResponseLen = 5; // of the read

// Runs the shape's request on a rig whose slave gives the scripted answers:
// "good", "crc", "short", "fc", "fault", "fault padded", "stray good" (a
// byte ahead of the good answer), "silent", or any other text as hex bytes.
struct ExchangeRig : Rig {
    explicit ExchangeRig(const std::vector<std::string> &answers, const Shape &of = kRead) : shape(of) {
        for (const std::string &a : answers) {
            if (a == "silent")
                port.Silence();
            else
                port.Reply(Hex(Named(a)));
        }
    }

    std::string Named(const std::string &a) const {
        if (a == "good")
            return shape.good;
        if (a == "crc")
            return shape.badCrc;
        if (a == "short")
            return shape.cut;
        if (a == "fc")
            return shape.otherFc;
        if (a == "fault")
            return shape.fault;
        if (a == "fault padded")
            return shape.faultPadded;
        if (a == "stray good")
            return std::string("FF ") + shape.good;
        return a;
    }

    int32_t Transact(int32_t retries) {
        tc.conn.RetryLimit = retries;
        const std::vector<uint8_t> request = Hex(shape.request);
        std::memcpy(frame, request.data(), request.size());
        const auto len = static_cast<int32_t>(request.size());
        return &shape == &kWrite ? MB_TransactWrite(&tc.conn, frame, len, 0x01)
                                 : MB_Transact(&tc.conn, frame, len, kResponseLen, 0x01);
    }

    const Shape &shape;
    uint8_t frame[260] = {};
};

TEST(Exchange, GoodAnswerStandsInTheFrameWithItsCrc) {
    ExchangeRig rig({"good"});
    EXPECT_EQ(rig.Transact(3), 1);
    EXPECT_EQ(rig.port.Trace(), "W R1+ R6");
    EXPECT_EQ(ToHex(rig.port.Writes().at(0)), kRead.onWire);
    EXPECT_EQ(ToHex({rig.frame, rig.frame + 7}), kRead.good);
}

TEST(Exchange, WriteAnswerLeavesTheRequestInItsFrame) {
    ExchangeRig rig({"good"}, kWrite);
    EXPECT_EQ(rig.Transact(3), 1);
    EXPECT_EQ(rig.port.Trace(), "W R1+ R7");
    EXPECT_EQ(ToHex(rig.port.Writes().at(0)), kWrite.onWire);
    EXPECT_EQ(ToHex({rig.frame, rig.frame + 11}), kWrite.onWire);
}

TEST(Exchange, SilentSlavePausesAndPurgesTwicePerPass) {
    ExchangeRig rig({"silent", "silent", "silent", "good"});
    EXPECT_EQ(rig.Transact(3), 0);
    const std::string pass = "W R1+ S5 Z8 Z4 R6 S5 Z8 Z4";
    // Then one time-out of silence, since the station sent nothing at all.
    EXPECT_EQ(rig.port.Trace(), pass + " " + pass + " " + pass + " R7+ Z8 Z4");
}

TEST(Exchange, WrongCrcIsResentOnceWhateverTheRetryLimit) {
    ExchangeRig rig({"crc", "crc", "good"});
    EXPECT_EQ(rig.Transact(10), 0);
    EXPECT_EQ(rig.port.Trace(), "W R1+ R6 S5 Z8 Z4 W R1+ R6 S5 Z8 Z4 R7+ R7+ Z8 Z4");
}

TEST(Exchange, ShortAndBadAnswersCountApart) {
    struct Case {
        std::vector<std::string> answers;
        int32_t retries;
        int32_t result;
        int sends;
    };
    const Case cases[] = {
        {{"short", "crc", "short", "good"}, 3, 1, 4},
        {{"short", "crc", "short", "short", "good"}, 3, 0, 4}, // third short
        {{"short", "crc", "short", "crc", "good"}, 3, 0, 4},   // second bad frame
        {{"short", "short", "good"}, 3, 1, 3},
        {{"short", "good"}, 1, 0, 1},
        {{"short", "good"}, 0, 0, 1},
        {{"short", "good"}, -5, 0, 1},
        {{"crc", "good"}, 0, 1, 2},          // the short limit does not bound bad frames
        {{"fc", "good"}, 3, 1, 2},           // wrong function code is a bad frame
        {{"stray good"}, 3, 1, 1},           // bytes ahead of the station are skipped
        {{"fault", "good"}, 3, 1, 2},        // exception answer: too short
        {{"fault padded", "good"}, 3, 1, 2}, // padded to full length: wrong function code
        {{"fault", "fault", "fault", "good"}, 3, 0, 3},
    };
    for (const Shape *shape : kShapes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.answers) + " retries " + std::to_string(c.retries) + ", " +
                         shape->name);
            ExchangeRig rig(c.answers, *shape);
            EXPECT_EQ(rig.Transact(c.retries), c.result);
            const auto writes = rig.port.Writes();
            EXPECT_EQ(static_cast<int>(writes.size()), c.sends);
            for (const auto &w : writes) {
                EXPECT_EQ(ToHex(w), shape->onWire); // every resend is the request as sent, CRC included
            }
        }
    }
}

void NoPause(uint32_t) {}
void NoPurge(intptr_t, uint32_t) {}

// The sent request is cleared from the frame before the answer is read: an
// answer that lacks its station byte (the hunt found none) must not borrow
// the request's station byte and pass as valid. At 1200 bit/s the hunt
// makes one read, which a stray byte uses up, and with the purge disabled
// the answer is still waiting.
TEST(Exchange, AnswerWithoutItsStationByteFailsTheStationCheck) {
    for (const Shape *shape : kShapes) {
        SCOPED_TRACE(shape->name);
        const std::string stationless = "FF" + std::string(shape->good).substr(2);
        ExchangeRig rig({stationless, stationless}, *shape);
        rig.tc.conn.LinkSettings.BaudRate = 1200;
        const PlatformHooks before = MB_SetPlatformHooks(PlatformHooks{&NoPause, &NoPurge});
        const int32_t result = rig.Transact(3);
        MB_SetPlatformHooks(before);
        EXPECT_EQ(result, 0);
        const std::string rest = shape == &kRead ? "R6" : "R7";    // the answer after its station byte
        const std::string drain = shape == &kRead ? "R7+" : "R8+"; // a whole answer
        // Two bad frames, then the drain.
        EXPECT_EQ(rig.port.Trace(), "W R1+ " + rest + " W R1+ " + rest + " " + drain + " " + drain);
    }
}

TEST(Exchange, ShortWriteEndsAtOnceWithoutPauseOrPurge) {
    ExchangeRig rig({"good"});
    rig.port.ShortWrite(7);
    EXPECT_EQ(rig.Transact(3), 0);
    EXPECT_EQ(rig.port.Trace(), "W");
}

TEST(Exchange, LengthsOutsideTheFrameLimitsSendNothing) {
    Rig rig(9600, 1);
    struct Case {
        int32_t requestLen;
        int32_t responseLen;
    };
    const Case cases[] = {{1, 5}, {0, 5}, {-1, 5}, {263, 5}, {6, 1}, {6, 263}, {6, -4}};
    for (const Case &c : cases) {
        uint8_t big[300] = {0x01, 0x03};
        EXPECT_EQ(MB_Transact(&rig.tc.conn, big, c.requestLen, c.responseLen, 0x01), 0)
            << c.requestLen << " / " << c.responseLen;
    }
    EXPECT_EQ(rig.port.Trace(), "");

    // The largest request (function code 15 with 2040 coils) goes out whole.
    uint8_t big[264] = {0x01, 0x0F};
    rig.port.Silence();
    EXPECT_EQ(MB_Transact(&rig.tc.conn, big, 262, 6, 0x01), 0);
    ASSERT_EQ(rig.port.Count(Ev::Write), 1);
    EXPECT_EQ(rig.port.Writes().at(0).size(), 264u);
}

// Late answers. The fake port keeps simulated time: a read with the settings
// pointer waits 50 ms for its first byte, one without 5 ms, as the host's
// serial port does; the scripted delays below count from each write.
constexpr const char *kFirstRequest = "01 03 00 00 00 01"; // register 0, holds 12 34
constexpr const char *kNextRequest = "01 03 00 01 00 01";  // register 1, holds 56 78
constexpr const char *kFirstAnswer = "01 03 02 12 34 B5 33";
constexpr const char *kNextAnswer = "01 03 02 56 78 87 C6";

int32_t Exchange(Rig &rig, const char *request, uint8_t *frame, int32_t responseLen) {
    const std::vector<uint8_t> bytes = Hex(request);
    std::memcpy(frame, bytes.data(), bytes.size());
    return MB_Transact(&rig.tc.conn, frame, static_cast<int32_t>(bytes.size()), responseLen, 0x01);
}

// A slave slower than the time-out answers both copies of the first request:
// the answer to the first copy is taken for the resend, and the answer to the
// resend, as late after it, must not be taken for the next request (same
// function code and length, so station, function code and CRC all pass).
// The second case comes 60 ms after a 50 ms time-out: one quiet time-out
// would end the drain before it arrives.
TEST(LateAnswer, AnswerToAnEarlierCopyIsNotTakenByTheNextExchange) {
    struct Case {
        const char *what;
        int32_t firstMs;  // the first copy's answer, after its write
        int32_t resendMs; // the resend's answer, after the first answer has left
        int32_t nextMs;   // the next request's answer, after the one before it
    };
    const Case cases[] = {
        {"slave always 70 ms late", 70, 70, 70},
        {"first copy 96 ms late, the resend's answer 60 ms after it, then prompt", 96, 60, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.port.ReplyAfter(c.firstMs, Hex(kFirstAnswer));
        rig.port.ReplyAfter(c.resendMs, Hex(kFirstAnswer));
        for (int copy = 0; copy < 3; ++copy) {
            rig.port.ReplyAfter(c.nextMs, Hex(kNextAnswer));
        }
        uint8_t frame[260] = {};
        const int32_t first = Exchange(rig, kFirstRequest, frame, kResponseLen);
        if (first == 1) {
            EXPECT_EQ(ToHex({frame, frame + 7}), kFirstAnswer);
        }
        const int32_t next = Exchange(rig, kNextRequest, frame, kResponseLen);
        if (next == 1) {
            EXPECT_EQ(ToHex({frame, frame + 7}), kNextAnswer) << "the next read took the first one's value";
        }
        EXPECT_EQ(first + next, 2) << rig.port.Trace();
    }
}

// Function code 16's echo holds only the address and the quantity: a late
// echo of an earlier write must not pass for a write whose request was lost.
TEST(LateAnswer, EchoOfAnEarlierWriteDoesNotPassForALostOne) {
    constexpr const char *kWriteA = "01 10 00 00 00 01 02 00 0A";
    constexpr const char *kWriteB = "01 10 00 00 00 01 02 00 0B";
    const std::vector<uint8_t> echo = fake::Frame(Hex("01 10 00 00 00 01"));
    Rig rig;
    rig.port.ReplyAfter(70, echo); // write A, first copy: stored, echoed late
    rig.port.Reply(echo);          // write A, resend: stored again, echoed right after
    rig.port.Silence();            // write B, first copy: lost on the way
    rig.port.Reply(echo);          // write B, resend: stored, echoed
    uint8_t frame[264] = {};
    EXPECT_EQ(Exchange(rig, kWriteA, frame, 6), 1);
    const int writesBefore = rig.port.Count(Ev::Write);
    EXPECT_EQ(Exchange(rig, kWriteB, frame, 6), 1);
    const auto writes = rig.port.Writes();
    ASSERT_EQ(static_cast<int>(writes.size()), writesBefore + 2) << "write B reported stored after one lost request";
    EXPECT_EQ(ToHex(writes.back()), ToHex(fake::Frame(Hex(kWriteB))));
}

// The drain costs a good first answer nothing, a failure with a silent
// station one time-out, and anything that came back two in a row; only
// whole exception answers add nothing to it.
TEST(LateAnswer, DrainWaitsForSilenceOnlyAfterAResendOrAFailure) {
    struct Case {
        std::vector<std::string> answers;
        int32_t result;
        const char *tail; // the events after the last read of the exchange
    };
    const Case cases[] = {
        {{"good"}, 1, "W R1+ R6"},
        {{"crc", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"},
        {{"silent", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"},
        {{"silent", "silent", "silent"}, 0, "S5 Z8 Z4 R7+ Z8 Z4"},
        {{"short", "short", "short"}, 0, "S5 Z8 Z4 R7+ R7+ Z8 Z4"},
        // A whole exception answer owes nothing more; one with a bad CRC, or
        // with bytes behind it, is not known to be whole.
        {{"fault", "good"}, 1, "S5 Z8 Z4 W R1+ R6"},
        {{"fault", "fault", "fault"}, 0, "W R1+ R6 S5 Z8 Z4"},
        {{"01 83 02 F1 C0", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"},
        {{"fault padded", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"},
        {{"fault", "silent", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"},
        {{"02 83 02 C0 F1", "good"}, 1, "W R1+ R6 R7+ R7+ Z8 Z4"}, // another station's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answers));
        ExchangeRig rig(c.answers);
        EXPECT_EQ(rig.Transact(3), c.result);
        const std::string trace = rig.port.Trace();
        const std::string tail = c.tail;
        ASSERT_GE(trace.size(), tail.size());
        EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << trace;
    }
}

// A slave that never stops sending holds the drain to a bounded number of
// reads: two of one response's length per request sent, and the two quiet
// ones it never gets.
TEST(LateAnswer, SlaveThatNeverStopsSendingEndsTheDrain) {
    ExchangeRig rig({});
    rig.port.Chatter(0xFF);
    EXPECT_EQ(rig.Transact(3), 0);
    const auto &events = rig.port.Events();
    int drainReads = 0;
    for (const fake::Event &e : events) {
        drainReads += e.kind == Ev::Read && e.arg == 7 ? 1 : 0;
    }
    EXPECT_EQ(rig.port.Count(Ev::Write), 2); // two bad frames
    EXPECT_EQ(drainReads, 2 * 2 + 2);
    EXPECT_EQ(rig.port.Trace().substr(rig.port.Trace().size() - 5), "Z8 Z4");
}

// A write is judged by its own answer, whatever the drain after a resend
// reads: holding register 100 of station 1, written with function code 16.
TEST(LateAnswer, WriteIsJudgedByItsOwnAnswerNotByWhatTheDrainRead) {
    constexpr const char *kRequest = "01 10 00 64 00 01 02 12 34";
    constexpr const char *kEcho = "01 10 00 64 00 01 40 16";
    constexpr const char *kBadCrc = "01 10 00 64 00 01 16 40";
    constexpr const char *kOtherRegister = "01 10 00 65 00 01 11 D6"; // valid, names register 101
    struct Case {
        const char *what;
        std::vector<std::string> answers;
        int32_t result;
    };
    const Case cases[] = {
        {"bad CRC, then the echo and noise", {kBadCrc, std::string(kEcho) + " 5A A5 5A"}, 1},
        {"silent, then register 101 and the echo", {"silent", std::string(kOtherRegister) + " " + kEcho}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(9600, 2);
        for (const std::string &a : c.answers) {
            if (a == "silent")
                rig.port.Silence();
            else
                rig.port.Reply(Hex(a));
        }
        uint8_t frame[264] = {};
        const std::vector<uint8_t> request = Hex(kRequest);
        std::memcpy(frame, request.data(), request.size());
        EXPECT_EQ(MB_TransactWrite(&rig.tc.conn, frame, static_cast<int32_t>(request.size()), 0x01), c.result)
            << rig.port.Trace();
        EXPECT_EQ(rig.port.Count(Ev::Write), 2);
    }
}

} // namespace
