// The merge check the host asks before it lets a further tag join the block
// request of a first tag. It looks at the two tags only, as the host gives
// them: stations before any default, all eight name bytes.
#include <cstring>

#include "regmap/regmap.h"

namespace {

bool SameRegister(const TagAddr &first, const TagAddr &next) {
    return first.Station == next.Station && memcmp(first.RegName, next.RegName, sizeof first.RegName) == 0 &&
           first.DataType == next.DataType;
}

} // namespace

extern "C" int32_t MBRTU_CALL PLC_CanMerge(const TagAddr *first, uint32_t firstLen, const TagAddr *next,
                                           uint32_t spacing, int32_t *gap) {
    if (first == nullptr || next == nullptr || !SameRegister(*first, *next))
        return 0;
    if (next->RegNo < first->RegNo)
        return 0;
    // Unsigned 32-bit and wrapping: a block near the top of the number range
    // wraps to a small limit and refuses every further tag.
    if (next->RegNo >= first->RegNo + firstLen + spacing)
        return 0;
    if (gap != nullptr)
        *gap = static_cast<int32_t>(next->RegNo - (first->RegNo + firstLen));
    return 1;
}
