// What a register list reserves: the entries a search can reach (the count
// keeps its low 8 bits, so at most 255), whatever the ResCount says. A
// 600-byte map with ResCount="65535" made every connection reserve 163 MB.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "regmap/loader.h"
#include "temp_dir.h"

namespace {

// The bytes the word list of a map with this ResCount and two entries holds.
size_t WordListBytes(const std::string &count) {
    testfs::TempDir dir;
    const std::string text = "<root><plc plctype=\"T\"><wordaddr ResCount=\"" + count +
                             "\"><res Reg=\"D\"><Area RelReg=\"4\" Range=\"0 9\"/></res><res Reg=\"E\"><Area "
                             "RelReg=\"4\" Range=\"0 9\"/></res>"
                             "</wordaddr></plc></root>";
    auto *map = static_cast<RegMap *>(std::calloc(1, sizeof(RegMap)));
    std::strcpy(map->PlcType, "T");
    std::strcpy(map->MapPath, dir.Write(MBRTU_MAP_FILE_NAME, text).c_str());
    EXPECT_EQ(MB_LoadRegMap(map), 1) << count;
    const size_t bytes = map->WordList != nullptr ? malloc_usable_size(map->WordList) : 0;
    MB_FreeRegLists(map);
    std::free(map);
    return bytes;
}

TEST(RegListMemory, ReservesNoMoreThanASearchCanReach) {
    const size_t most = WordListBytes("255");
    EXPECT_GE(most, 255 * sizeof(RegEntry));
    for (const char *count : {"256", "300", "65535"}) {
        EXPECT_LE(WordListBytes(count), most) << "ResCount " << count;
    }
}

} // namespace
