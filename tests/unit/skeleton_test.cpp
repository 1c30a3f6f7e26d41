// Builds the test binary while the suites arrive; the layout checks stay useful.
#include <gtest/gtest.h>

#include <cstddef>

#include "mbrtu/host.h"

TEST(HostContract, MbAddrIsEightBytesAndBaudRateIsTheSecondWord) {
    EXPECT_EQ(sizeof(MbAddr), 8u);
    EXPECT_EQ(offsetof(LinkSettings, BaudRate), 4u);
    EXPECT_EQ(sizeof(TagAddr), 16u);
    EXPECT_EQ(offsetof(TagAddr, RegName), 8u);
}
