// The monitor's frame splitter and pairing, with the bytes as the line
// carries them: bursts that hold a request and its answer, answers with a
// bad CRC followed at once by the next request, silences and gaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/line_monitor.h"
#include "rtu/crc.h"

namespace {

// Arrival times in the cases are picked around these two limits, in microseconds. The byte-by-byte
// answer comes in steps of 1100, below the 5000 gap; the torn answer pauses for 14000, above it;
// the next request after a silent station comes at 200000, past the 100000 time-out. Changing
// either value means checking the times in every case.
constexpr int64_t kGapUs = 5000;
constexpr int64_t kTimeoutUs = 100000;

// "01 03 00 64 00 02" and its CRC; "!" at the end inverts the CRC's last byte.
std::vector<uint8_t> Frame(const std::string &hex) {
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    std::string word;
    bool badCrc = false;
    while (in >> word) {
        // The mark adds no byte, so it counts neither towards the length nor in the CRC.
        if (word == "!") {
            badCrc = true;
        } else {
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    const size_t n = bytes.size();
    // n is taken before the resize: MB_AppendCrc gets the length without the CRC, and the two
    // bytes it fills must already exist. Six bytes in the text give an eight-byte frame.
    bytes.resize(n + 2);
    MB_AppendCrc(bytes.data(), static_cast<int32_t>(n));
    if (badCrc) {
        // Inverting changes all eight bits, so the CRC cannot match by chance, while the frame
        // keeps its length and only the check fails.
        bytes.back() ^= 0xFF;
    }
    return bytes;
}

// The first part is taken by value, so shared frames such as kRead1 stay unchanged and calls can
// be nested to build longer bursts.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One arrival: bytes at a time; an empty one is an idle check at that time.
struct Arrival {
    // All bytes of one arrival share this time, so within a burst no silence can separate the
    // frames.
    int64_t atUs;
    std::vector<uint8_t> bytes;
};

// "answer@1/3:100,101", "exception@1/3:2", "crc-error@2/3", "no-answer@3/3", "stray".
std::string Summary(const host::Exchange &x) {
    std::string s = host::ExchangeResultName(x.Result);
    // A stray frame belongs to no request, so its summary is the bare result name, without station
    // or function.
    if (x.Result == host::ExchangeResult::Stray) {
        return s;
    }
    s += "@" + std::to_string(x.Station) + "/" + std::to_string(x.Function);
    if (x.Result == host::ExchangeResult::Exception) {
        s += ":" + std::to_string(x.ExceptionCode);
    }
    for (size_t i = 0; i < x.Values.size(); ++i) {
        s += (i == 0 ? ":" : ",") + std::to_string(x.Values[i]);
    }
    return s;
}

// Each call starts a fresh monitor, so no pending request or half frame leaks from one case into
// the next. The result lists the exchanges in the order in which the monitor made them ready.
std::vector<std::string> Watch(const std::vector<Arrival> &arrivals) {
    host::LineMonitor m;
    host::MonitorInit(&m, kGapUs, kTimeoutUs);
    for (const Arrival &a : arrivals) {
        if (a.bytes.empty()) {
            host::MonitorIdle(&m, a.atUs);
        } else {
            host::MonitorFeed(&m, a.bytes.data(), static_cast<int32_t>(a.bytes.size()), a.atUs);
        }
    }
    // Finish has to come before Ready is read: a request still waiting when the arrivals end is
    // reported only here. In the case of the answer cut short, kRead2 is the last arrival and
    // becomes "no-answer@2/3" through this call.
    host::MonitorFinish(&m);
    std::vector<std::string> out;
    for (const host::Exchange &x : m.Ready) {
        out.push_back(Summary(x));
    }
    return out;
}

// Station 1 is asked for two registers and answers 00 64 00 65, so the summaries show 100,101.
// Station 2 is asked for one and answers 12 34, which is 4660. Different stations and values make
// a wrong pairing visible.
const std::vector<uint8_t> kRead1 = Frame("01 03 00 64 00 02");
const std::vector<uint8_t> kAnswer1 = Frame("01 03 04 00 64 00 65");
const std::vector<uint8_t> kRead2 = Frame("02 03 00 0A 00 01");
const std::vector<uint8_t> kAnswer2 = Frame("02 03 02 12 34");

struct Case {
    const char *name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> expected;
};

TEST(LineMonitor, SplitsAndPairsFramesAsTheLineCarriesThem) {
    // Two cases show when silence ends a frame. The torn answer is 11000 us old at the idle check,
    // over the gap but under 50 ms, so it stays open and is completed at 15000. The short one is
    // 51000 us old at the check at 52000 and is closed as a CRC error. Coil bits are taken lowest
    // first and cut at the quantity: 0F 02 with ten coils gives 1,1,1,1,0,0,0,0 and then 0,1.
    const std::vector<Case> cases = {
        {"request and answer apart", {{0, kRead1}, {3000, kAnswer1}}, {"answer@1/3:100,101"}},
        {"request and answer in one burst, then the next pair",
         {{0, Join(kRead1, kAnswer1)}, {100, Join(kRead2, kAnswer2)}},
         {"answer@1/3:100,101", "answer@2/3:4660"}},
        {"an answer with a bad CRC and the next request in one burst",
         {{0, kRead1}, {900, Join(Frame("01 03 04 00 64 00 65 !"), kRead2)}, {1500, kAnswer2}},
         {"crc-error@1/3", "answer@2/3:4660"}},
        {"an exception", {{0, kRead1}, {800, Frame("01 83 02")}}, {"exception@1/3:2"}},
        {"silence, then the next request after the master's time-out",
         {{0, kRead1}, {50000, {}}, {200000, kRead2}, {201000, kAnswer2}},
         {"no-answer@1/3", "answer@2/3:4660"}},
        {"silence ended by the next request before the time-out",
         {{0, kRead1}, {40000, kRead2}, {41000, kAnswer2}},
         {"no-answer@1/3", "answer@2/3:4660"}},
        {"an answer byte by byte, gaps under the silence",
         {{0, kRead1},
          {1000, {kAnswer1[0]}},
          {2100, {kAnswer1[1], kAnswer1[2]}},
          {3200, {kAnswer1.begin() + 3, kAnswer1.end()}}},
         {"answer@1/3:100,101"}},
        {"an answer cut short: the longer silence ends it before the master asks again",
         {{0, kRead1}, {1000, {kAnswer1.begin(), kAnswer1.end() - 1}}, {9000, {}}, {52000, {}}, {150000, kRead2}},
         {"crc-error@1/3", "no-answer@2/3"}},
        {"an answer torn by a pause longer than the gap, shorter than 50 ms",
         {{0, kRead1},
          {1000, {kAnswer1.begin(), kAnswer1.begin() + 1}},
          {12000, {}},
          {15000, {kAnswer1.begin() + 1, kAnswer1.end()}}},
         {"answer@1/3:100,101"}},
        {"the middle of a frame, then whole frames in the same burst",
         {{0, Join(std::vector<uint8_t>(kAnswer1.begin() + 4, kAnswer1.end()), Join(kRead2, kAnswer2))}},
         {"stray", "answer@2/3:4660"}},
        {"writes: 16, 15, 6, 5",
         {{0, Join(Frame("01 10 00 0A 00 02 04 00 05 00 06"), Frame("01 10 00 0A 00 02"))},
          {10, Join(Frame("01 0F 00 03 00 03 01 05"), Frame("01 0F 00 03 00 03"))},
          {20, Join(Frame("01 06 00 07 00 09"), Frame("01 06 00 07 00 09"))},
          {30, Join(Frame("01 05 00 02 FF 00"), Frame("01 05 00 02 FF 00"))}},
         {"answer@1/16:5,6", "answer@1/15:1,0,1", "answer@1/6:9", "answer@1/5:1"}},
        {"the functions beside the tables, each pair in one burst: 17, 8, 23, 7",
         {{0, Join(Frame("01 11"), Frame("01 11 03 41 42 FF"))},
          {10, Join(Frame("01 08 00 00 12 34"), Frame("01 08 00 00 12 34"))},
          {20, Join(Frame("01 17 00 01 00 01 00 02 00 01 02 00 07"), Frame("01 17 02 00 09"))},
          {30, Join(Frame("01 07"), Frame("01 07 6D"))}},
         {"answer@1/17", "answer@1/8", "answer@1/23", "answer@1/7"}},
        {"device identification: its answer ends at the next whole frame",
         {{0, Join(Join(Frame("01 2B 0E 01 00"), Frame("01 2B 0E 01 01 00 00 01 00 03 41 42 43")), kRead2)},
          {900, kAnswer2}},
         {"answer@1/43", "answer@2/3:4660"}},
        {"coils read: the bits of the quantity only",
         {{0, Join(Frame("01 01 00 00 00 0A"), Frame("01 01 02 0F 02"))}},
         {"answer@1/1:1,1,1,1,0,0,0,0,0,1"}},
        {"an answer heard without its request (the monitor started late)",
         {{0, Join(kAnswer1, kRead2)}, {800, kAnswer2}},
         {"stray", "answer@2/3:4660"}},
        {"a broadcast waits for no answer",
         {{0, Join(Frame("00 06 00 01 00 07"), kRead2)}, {900, kAnswer2}},
         {"broadcast@0/6:7", "answer@2/3:4660"}},
        {"another station's answer is stray, the request goes unanswered",
         {{0, kRead1}, {900, Frame("05 03 04 00 64 00 65")}, {60000, {}}, {200000, {}}},
         {"no-answer@1/3", "stray"}},
    };
    for (const Case &c : cases) {
        // The whole list is compared, so an extra, missing or reordered exchange fails the case;
        // the name tells which one, and the loop goes on with the rest.
        EXPECT_EQ(Watch(c.arrivals), c.expected) << c.name;
    }
}

TEST(LineMonitor, CountsPerStation) {
    host::LineMonitor m;
    host::MonitorInit(&m, kGapUs, kTimeoutUs);
    // Seven frames: station 1 is read and answers, is read again and gives an exception, station 2
    // is read and answers with a bad CRC, and a last read of station 1 gets nothing.
    const std::vector<uint8_t> line = Join(Join(Join(kRead1, kAnswer1), Join(kRead1, Frame("01 83 02"))),
                                           Join(Join(kRead2, Frame("02 03 02 12 34 !")), kRead1));
    // Everything arrives at time 0, so only the frames' contents can tell where one ends and the
    // next begins.
    host::MonitorFeed(&m, line.data(), static_cast<int32_t>(line.size()), 0);
    host::MonitorFinish(&m);
    const host::StationStats &one = m.Stats[1];
    const host::StationStats &two = m.Stats[2];
    EXPECT_EQ(one.Requests, 3u);
    // An exception counts as an answer too: one normal answer plus one exception makes 2.
    EXPECT_EQ(one.Answers, 2u);
    EXPECT_EQ(one.Exceptions, 1u);
    // This is the last read of station 1, closed by MonitorFinish and not by elapsed time.
    EXPECT_EQ(one.Timeouts, 1u);
    EXPECT_EQ(two.Requests, 1u);
    EXPECT_EQ(two.CrcErrors, 1u);
    EXPECT_EQ(m.StrayFrames, 0u);
    // The frame with the bad CRC is included in the seven.
    EXPECT_EQ(m.Frames, 7u);
}

// The result is the whole frame's length with its CRC, 0 while the bytes so far do not yet hold
// the field that decides it, and -1 when no length can be derived. The arguments after the bytes
// are how many have been heard, whether an answer is expected, and the function code.
TEST(LineMonitor, ImpliedLengths) {
    const uint8_t read[] = {1, 3, 0, 0, 0, 1};
    const uint8_t answer[] = {1, 3, 6};
    const uint8_t write16[] = {1, 16, 0, 0, 0, 2, 4};
    const uint8_t exception[] = {1, 0x83};
    EXPECT_EQ(host::ImpliedFrameLength(read, 2, false, 3), 8);
    EXPECT_EQ(host::ImpliedFrameLength(answer, 2, true, 3), 0);
    // The third byte is the byte count: 3 leading bytes, 6 of data and 2 of CRC make 11. With two
    // bytes heard, as above, it is still out of reach.
    EXPECT_EQ(host::ImpliedFrameLength(answer, 3, true, 3), 11);
    EXPECT_EQ(host::ImpliedFrameLength(write16, 6, false, 16), 0);
    // The byte count of a write request is its seventh byte: 7 + 4 + 2 = 13. The same bytes taken
    // as an answer give the fixed 8, as an answer carries no data.
    EXPECT_EQ(host::ImpliedFrameLength(write16, 7, false, 16), 13);
    EXPECT_EQ(host::ImpliedFrameLength(write16, 7, true, 16), 8);
    // The high bit in the second byte marks an exception and overrides the normal answer of
    // function 3: address, function, code and CRC make 5.
    EXPECT_EQ(host::ImpliedFrameLength(exception, 2, true, 3), 5);
    const uint8_t identify[] = {1, 43, 14};
    EXPECT_EQ(host::ImpliedFrameLength(identify, 2, false, 43), 0);
    EXPECT_EQ(host::ImpliedFrameLength(identify, 3, false, 43), 7);
    // An identification answer has no single length field, which is why the splitter case for it
    // has to find the next whole frame.
    EXPECT_EQ(host::ImpliedFrameLength(identify, 3, true, 43), -1);
    EXPECT_EQ(host::ImpliedFrameLength(read, 2, false, 20), -1);
}

} // namespace
