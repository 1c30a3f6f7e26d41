/*
 * Prepares the map's block lengths and a marked value buffer.
 */
#include "transfer_fixture.h"

#include <cstring>

#include "pattern_slave.h"

namespace readtest {

TransferFixture::TransferFixture(size_t size) {
    std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
    values.assign(size, kUntouched);
}

int32_t TransferFixture::Run(MbAddr addr, int32_t direction, int32_t count) {
    // Only a pointer is passed, so count must not exceed size.
    return ReadWrite(&tc.conn, addr, direction, values.data(), count);
}

} // namespace readtest
