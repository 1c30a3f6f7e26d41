// A slave that answers with anything: random bytes of random length (well
// past a frame), garbage behind a valid CRC, wrong byte counts, exception
// frames, trailing junk. Every reader, many counts: nothing may land outside
// the caller's count, and a failed call leaves the failed block's part of the
// buffer and everything after it as it was. Run it under the sanitizers too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "access/access.h"
#include "fake_port.h"
#include "pattern_slave.h"
#include "regmap/regmap.h"

namespace {

using readtest::Address;
using readtest::CloseFrame;

constexpr int32_t kCanaries = 64;
constexpr int32_t kLongestJunk = 700;

struct HostileSlave {
    std::mt19937 rng;
    bool dwords = false;

    int32_t Below(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
    uint8_t Byte() { return static_cast<uint8_t>(rng()); }

    // The length the driver waits for, CRC excluded, as a slave would know it.
    int32_t ExpectedLen(const uint8_t *request) const {
        const int32_t qty = request[4] << 8 | request[5];
        if (request[1] == 1 || request[1] == 2) {
            return (qty + 7) / 8 + 3;
        }
        return qty * (dwords ? 4 : 2) + 3;
    }

    void FillRandom(uint8_t *at, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            at[i] = Byte();
    }

    // A frame of `len` bytes before the CRC that starts like an answer.
    int32_t Framed(const uint8_t *request, uint8_t *reply, int32_t len) {
        FillRandom(reply, len);
        reply[0] = request[0];
        reply[1] = request[1];
        return CloseFrame(reply, len);
    }

    int32_t Answer(const uint8_t *request, uint8_t *reply, int32_t cap) {
        const int32_t expected = ExpectedLen(request);
        const int32_t room = cap - 2;
        switch (Below(8)) {
        case 0:
            return -1;
        case 1: { // pure noise, up to well past any frame
            const int32_t n = 1 + Below(kLongestJunk);
            FillRandom(reply, n);
            return n;
        }
        case 2: // a valid CRC on garbage of any length
            return Framed(request, reply, std::min(room, 2 + Below(kLongestJunk)));
        case 3: { // the right length with a wrong byte count
            const int32_t n = Framed(request, reply, std::min(room, expected));
            reply[2] = Byte();
            return CloseFrame(reply, n - 2);
        }
        case 4: { // an exception answer
            reply[0] = request[0];
            reply[1] = static_cast<uint8_t>(request[1] | 0x80);
            reply[2] = 2;
            return CloseFrame(reply, 3);
        }
        case 5: { // a good answer with junk behind it, left for the next exchange
            const int32_t n = Framed(request, reply, std::min(room, expected));
            const int32_t extra = std::min(cap - n, 1 + Below(300));
            FillRandom(reply + n, extra);
            return n + extra;
        }
        case 6: { // one byte short, or one byte long, with a valid CRC
            const int32_t len = expected + (Below(2) == 0 ? -1 : 1);
            return Framed(request, reply, std::min(room, std::max(2, len)));
        }
        default: // a good answer, so that later blocks are reached
            return Framed(request, reply, std::min(room, expected));
        }
    }

    static int32_t Respond(void *ctx, const uint8_t *request, int32_t len, uint8_t *reply, int32_t cap) {
        return len < 8 ? -1 : static_cast<HostileSlave *>(ctx)->Answer(request, reply, cap);
    }
};

struct ReaderCase {
    uint8_t kind;
    char table;
};

const ReaderCase kReaders[] = {{'X', '0'}, {MBKIND_ALIGNED_BIT, '1'}, {MBKIND_DWORD, '4'}, {'W', '3'}, {'B', '6'}};
const int32_t kCounts[] = {1,   2,   3,   7,   8,   9,   62,  63,  64,   125,  126, 127,
                           128, 129, 253, 254, 255, 256, 257, 300, 2000, 2001, 4100};

// Values each block carries for this kind and station limit (the last may be shorter).
int32_t BlockValues(uint8_t kind, uint8_t maxReadLen) {
    switch (kind) {
    case 'X':
        return kMaxReadBits;
    case MBKIND_ALIGNED_BIT:
        return maxReadLen;
    case MBKIND_DWORD:
        return std::min<int32_t>(maxReadLen, kMaxReadDwords * 2) & ~1;
    default:
        return std::min<int32_t>(maxReadLen, kMaxReadRegisters);
    }
}

// Blocks the call started: resends repeat their request, a new block sends a new one.
int32_t CountBlocks(const fake::FakePort &port) {
    const auto writes = port.Writes();
    int32_t blocks = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        blocks += i == 0 || writes[i] != writes[i - 1] ? 1 : 0;
    }
    return blocks;
}

uint16_t Pattern(size_t i) { return static_cast<uint16_t>(0xA500 ^ (i * 0x9E37u)); }

TEST(HostileSlave, NothingLandsOutsideTheCountOrInAFailedBlock) {
    int failures = 0;
    int successes = 0;
    for (uint8_t maxReadLen : {uint8_t{127}, uint8_t{255}}) {
        for (const ReaderCase &r : kReaders) {
            for (int32_t count : kCounts) {
                for (uint32_t trial = 0; trial < 6; ++trial) {
                    SCOPED_TRACE(testing::Message() << "kind " << int{r.kind} << " count " << count << " limit "
                                                    << int{maxReadLen} << " trial " << trial);
                    RegMap map{};
                    std::memset(map.MaxReadLen, maxReadLen, sizeof map.MaxReadLen);
                    fake::FakePort port;
                    fake::TestConn tc(port, &map, 9600, 2);
                    HostileSlave slave{std::mt19937(static_cast<uint32_t>(count) * 7919u + trial * 131u + r.kind),
                                       r.kind == MBKIND_DWORD};
                    port.SetResponder(&HostileSlave::Respond, &slave);
                    std::vector<uint16_t> values(static_cast<size_t>(count + kCanaries));
                    for (size_t i = 0; i < values.size(); ++i)
                        values[i] = Pattern(i);

                    const uint32_t offset = slave.rng() & 0xFFFFFF;
                    const MbAddr addr = Address(r.kind, static_cast<uint8_t>(r.table), offset);
                    const int32_t result = readtest::ReadWrite(&tc.conn, addr, 0, values.data(), count);

                    size_t firstUntouched = static_cast<size_t>(count);
                    if (result == 0) {
                        ++failures;
                        const int32_t failed = CountBlocks(port) - 1;
                        firstUntouched = static_cast<size_t>(failed * BlockValues(r.kind, maxReadLen));
                    } else {
                        ++successes;
                    }
                    for (size_t i = firstUntouched; i < values.size(); ++i) {
                        ASSERT_EQ(values[i], Pattern(i)) << "value " << i << (result ? " past the count" : "");
                    }
                }
            }
        }
    }
    // Both outcomes must have been exercised for the run to mean anything.
    EXPECT_GT(failures, 100);
    EXPECT_GT(successes, 100);
}

} // namespace
