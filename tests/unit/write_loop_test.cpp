// Block writes through the host's entry: pieces, their offsets, and a piece
// that fails.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "access/access.h"
#include "alloc_counter.h"
#include "test_slave.h"

namespace {

using fake::Frame;
using fake::Hex;
using fake::ToHex;
using writetest::Addr;
using writetest::SlaveLine;

constexpr int32_t kWrite = 1;

// Packs the eight address bytes into the two 32-bit arguments of the entry, lowest byte first,
// whatever the byte order of the machine: bytes 01 02 00 00 give 0x00000201. The count passed on
// is the size of the vector.
int32_t WriteThroughEntry(SlaveLine &line, const std::array<uint8_t, 8> &addr, std::vector<uint16_t> &values) {
    uint32_t low = 0;
    uint32_t high = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast comes before the shift because a byte promotes to a signed int, where 0x80
        // shifted by 24 would reach the sign bit.
        low |= static_cast<uint32_t>(addr[static_cast<size_t>(i)]) << (8 * i);
        high |= static_cast<uint32_t>(addr[static_cast<size_t>(4 + i)]) << (8 * i);
    }
    return PLC_ReadWrite(line.conn(), low, high, kWrite, values.data(), static_cast<int32_t>(values.size()), 0);
}

// Four values are two double words: each piece moves the offset by 2.
TEST(WriteThroughEntry, DoubleWordPiecesAdvanceByDoubleWords) {
    SlaveLine line;
    // This limit counts values, not double words, and holds for writes too: twelve values go out
    // as three pieces of four.
    line.map.MaxReadLen[1] = 4;
    std::vector<uint16_t> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(WriteThroughEntry(line, Addr(MBKIND_DWORD, '4', 100), values), 1);
    ASSERT_EQ(line.port.Writes().size(), 3u);
    EXPECT_EQ(line.Request(0), "01 10 00 64 00 02 08 00 02 00 01 00 04 00 03 38 EA");
    EXPECT_EQ(line.Request(1), "01 10 00 66 00 02 08 00 06 00 05 00 08 00 07 B4 ED");
    EXPECT_EQ(line.Request(2), "01 10 00 68 00 02 08 00 0A 00 09 00 0C 00 0B C0 FF");
}

TEST(WriteThroughEntry, CoilBlocksGoOutIn1968CoilRequests) {
    SlaveLine line;
    // 5000 is 1968 + 1968 + 1064. The pieces start at 0, 1968 (07B0) and 3936 (0F60), and the last
    // carries 0428 coils in 133 (85) bytes.
    std::vector<uint16_t> values(5000, 1);
    EXPECT_EQ(WriteThroughEntry(line, Addr('X', '0', 0), values), 1);
    const std::vector<std::vector<uint8_t>> sent = line.port.Writes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ToHex({sent[0].begin(), sent[0].begin() + 7}), "01 0F 00 00 07 B0 F6");
    EXPECT_EQ(ToHex({sent[1].begin(), sent[1].begin() + 7}), "01 0F 07 B0 07 B0 F6");
    EXPECT_EQ(ToHex({sent[2].begin(), sent[2].begin() + 7}), "01 0F 0F 60 04 28 85");
    EXPECT_EQ(line.slave.coils[4999], 1);
    EXPECT_EQ(line.slave.coils[5000], 0);
}

TEST(WriteThroughEntry, FailedPieceLeavesTheLaterPiecesUnsent) {
    SlaveLine line;
    // Two values a piece make three pieces from six values, so a third 10 in the function codes
    // would mean the loop went on after the failure.
    line.map.MaxReadLen[1] = 2;
    line.port.Reply(Frame(Hex("01 10 00 64 00 02")));
    line.port.Reply(Frame(Hex("01 10 00 66 00 03"))); // echoes a wrong quantity
    std::vector<uint16_t> values = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(WriteThroughEntry(line, Addr('W', '4', 100), values), 0);
    EXPECT_EQ(line.FunctionCodes(), "10 10");
    EXPECT_EQ(line.port.Trace().substr(line.port.Trace().size() - 2), "B0");
}

// The read-backs and the writes use fixed local buffers only.
TEST(WriteThroughEntry, ReadModifyWritesAllocateNothing) {
    SlaveLine line;
    std::vector<uint16_t> bits = {1, 0, 1};
    std::vector<uint16_t> coils = {1, 0, 1, 1, 0};
    // The snapshot follows the vectors, whose own allocations would otherwise count. Both writes
    // first read back what they must preserve, hence 03 before 10 and 01 before 0F.
    const alloc::Snapshot before;
    EXPECT_EQ(WriteThroughEntry(line, Addr('W', '4', 100, 14), bits), 1);
    EXPECT_EQ(WriteThroughEntry(line, Addr(MBKIND_ALIGNED_BIT, '0', 13), coils), 1);
    EXPECT_EQ(alloc::Snapshot().Since(before), 0u);
    EXPECT_EQ(line.FunctionCodes(), "03 10 01 0F");
}

} // namespace
