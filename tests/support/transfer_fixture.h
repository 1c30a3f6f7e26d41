// The fixture of the read and block-transfer tests: a map whose block length
// is the default for every station, a fake port, a connection on them
// (9600 bit/s, no resend) and `size` values preset to kUntouched, so a test
// sees which of them a call stored.
//
//   class Reader : public readtest::TransferFixture {
//     protected:
//       Reader() : TransferFixture(2200) {}
//   };
//   TEST_F(Reader, ...) { port.Reply(...); ASSERT_EQ(Run(addr, 0, 10), 1); }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_port.h"
#include "mbrtu/host.h"
#include "regmap/regmap.h"

namespace readtest {

// What a value holds until a call stores into it.
constexpr uint16_t kUntouched = 0xA5A5;

class TransferFixture : public ::testing::Test {
protected:
    explicit TransferFixture(size_t size);

    // PLC_ReadWrite on the fixture's connection and values: direction 0 reads, 1 writes.
    int32_t Run(MbAddr addr, int32_t direction, int32_t count);

    RegMap map{};
    fake::FakePort port;
    fake::TestConn tc{port, &map, 9600, 1};
    std::vector<uint16_t> values;
};

} // namespace readtest
