// Whether a further tag joins the block request of a first tag, and the gap
// it reports.
#include <gtest/gtest.h>

#include <cstring>

#include "map_builder.h"
#include "regmap/regmap.h"

using maptest::Tag;

namespace {

// A sentinel that differs from every gap the table expects, so a refused merge that still wrote a
// gap would show.
constexpr int32_t kUntouched = 0x5A5A5A5A;
// With kFirst at 100 the block covers 100 to 109 and ends at 110, so the spacing of 5 admits tags
// up to 114.
constexpr uint32_t kLen = 10;
constexpr uint32_t kSpacing = 5;

const TagAddr kFirst = Tag('W', "D", 100);

// Works on a by-value copy, so the caller's tag stays as it was; index is not checked and must lie
// within RegName.
TagAddr WithNameByte(TagAddr tag, int index, char byte) {
    tag.RegName[index] = byte;
    return tag;
}

struct MergeCase {
    const char *what;
    TagAddr first;
    uint32_t len;
    uint32_t spacing;
    TagAddr next;
    int32_t result;
    int32_t gap; // kUntouched where the answer is 0
};

// The gap is the next offset minus the block's end: 114 - 110 = 4, and 105 - 110 = -5 for an
// overlap. Offset 115 is refused because the limit is exclusive. In the wrapping row 0xFFFFFFF0 +
// 0x10 overflows 32 bits to 0, whereas 0xFFFFFFF0 + 0x08 plus the spacing stays below the top.
const MergeCase kMergeCases[] = {
    {"inside the spacing", kFirst, kLen, kSpacing, Tag('W', "D", 114), 1, 4},
    {"directly after the block", kFirst, kLen, kSpacing, Tag('W', "D", 110), 1, 0},
    {"inside the block", kFirst, kLen, kSpacing, Tag('W', "D", 105), 1, -5},
    {"the first tag itself", kFirst, kLen, kSpacing, kFirst, 1, -10},
    {"differs only in bit index", kFirst, kLen, kSpacing, Tag('W', "D", 100, 3), 1, -10},
    {"at the end of the spacing", kFirst, kLen, kSpacing, Tag('W', "D", 115), 0, kUntouched},
    {"below the first tag", kFirst, kLen, kSpacing, Tag('W', "D", 99), 0, kUntouched},
    {"another station", kFirst, kLen, kSpacing, Tag('W', "D", 101, 0xFF, 3), 0, kUntouched},
    {"station 255 against station 0", kFirst, kLen, kSpacing, Tag('W', "D", 101, 0xFF, 255), 0, kUntouched},
    {"explicit default station against 0", kFirst, kLen, kSpacing, Tag('W', "D", 101, 0xFF, 1), 0, kUntouched},
    {"another kind", kFirst, kLen, kSpacing, Tag('X', "D", 101), 0, kUntouched},
    {"another name", kFirst, kLen, kSpacing, Tag('W', "R", 101), 0, kUntouched},
    {"name differs after its NUL", kFirst, kLen, kSpacing, WithNameByte(Tag('W', "D", 101), 5, 'X'), 0, kUntouched},
    {"name differs in its eighth byte", WithNameByte(Tag('W', "ABCDEFGH", 100), 7, 'H'), kLen, kSpacing,
     WithNameByte(Tag('W', "ABCDEFGH", 101), 7, 'I'), 0, kUntouched},
    {"sum wraps past the top", Tag('W', "D", 0xFFFFFFF0u), 0x10, kSpacing, Tag('W', "D", 0xFFFFFFF5u), 0, kUntouched},
    {"block reaching the top", Tag('W', "D", 0xFFFFFFF0u), 0x08, kSpacing, Tag('W', "D", 0xFFFFFFF9u), 1, 1},
    {"no length and no spacing", kFirst, 0, 0, kFirst, 0, kUntouched},
};

TEST(CanMerge, AnswerAndGapByPositionAndIdentity) {
    for (const MergeCase &c : kMergeCases) {
        // Set afresh for each row, so a gap from an earlier row cannot pass for this one's.
        int32_t gap = kUntouched;
        EXPECT_EQ(PLC_CanMerge(&c.first, c.len, &c.next, c.spacing, &gap), c.result) << c.what;
        EXPECT_EQ(gap, c.gap) << c.what;
    }
}

TEST(CanMerge, GapPlaceMayBeAbsent) {
    const TagAddr next = Tag('W', "D", 114);
    EXPECT_EQ(PLC_CanMerge(&kFirst, kLen, &next, kSpacing, nullptr), 1);
    // Zero spacing still accepts a tag inside the block, since 100 lies below 110.
    EXPECT_EQ(PLC_CanMerge(&kFirst, kLen, &kFirst, 0, nullptr), 1);
}

TEST(CanMerge, AbsentTagIsRefused) {
    // Shared by both refusals, so the check at the end catches a write by either.
    int32_t gap = kUntouched;
    EXPECT_EQ(PLC_CanMerge(nullptr, kLen, &kFirst, kSpacing, &gap), 0);
    EXPECT_EQ(PLC_CanMerge(&kFirst, kLen, nullptr, kSpacing, &gap), 0);
    EXPECT_EQ(gap, kUntouched);
}

} // namespace
