// One PLC_ReadWrite against a line that delivers whatever the input holds:
// the first bytes choose the address, count, direction and limits, the rest
// is what arrives, byte after byte, whatever the driver sends. The pause and
// the purge do nothing, so the input alone decides every answer. Traps when a
// value past the caller's count changes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/access.h"
#include "seams/platform_hooks.h"
#include "regmap/regmap.h"

namespace {

constexpr size_t kHeaderLen = 9;
constexpr int32_t kMaxCount = 4200;
constexpr size_t kCanaries = 16;
constexpr uint16_t kCanary = 0xC3A5;

const uint8_t kKinds[] = {'X', MBKIND_ALIGNED_BIT, MBKIND_DWORD, 'W', 'B', 'D'};
const uint8_t kTables[] = {'0', '1', '5', 'F', '3', '4', '6', 'G', 'X'};

struct Line {
    const uint8_t *data = nullptr;
    size_t left = 0;
};

Line gLine;

int32_t MBRTU_CALL Ignore(CommPort *, int32_t) { return 1; }

int32_t MBRTU_CALL Deliver(CommPort *, const LinkSettings *, uint8_t *buffer, int32_t n) {
    const size_t take = n < 0 ? 0 : (static_cast<size_t>(n) < gLine.left ? static_cast<size_t>(n) : gLine.left);
    std::memcpy(buffer, gLine.data, take);
    gLine.data += take;
    gLine.left -= take;
    return static_cast<int32_t>(take);
}

int32_t MBRTU_CALL Accept(CommPort *, const LinkSettings *, const uint8_t *, int32_t n) { return n; }

void NoPause(uint32_t) {}
void NoPurge(intptr_t, uint32_t) {}

MbAddr ChooseAddress(const uint8_t *h) {
    const uint8_t bytes[8] = {1,
                              kKinds[h[0] % sizeof kKinds],
                              0,
                              static_cast<uint8_t>(h[1] < 0x80 ? h[1] % 16 : 0xFF),
                              kTables[h[2] % sizeof kTables],
                              h[3],
                              h[4],
                              h[5]};
    MbAddr addr = 0;
    for (int i = 7; i >= 0; --i)
        addr = addr << 8 | bytes[i];
    return addr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeaderLen) {
        return 0;
    }
    MB_SetPlatformHooks(PlatformHooks{&NoPause, &NoPurge});
    CommPort port{0, &Ignore, &Ignore, &Deliver, &Accept};
    RegMap map{};
    std::memset(map.MaxReadLen, data[6], sizeof map.MaxReadLen);
    PlcConn conn{};
    conn.Port = &port;
    conn.LinkSettings.BaudRate = 9600;
    conn.RetryLimit = data[7] % 4;
    conn.Initialised = 1;
    conn.Map = &map;

    const int32_t count = (data[8] | (data[7] & 0xF0) << 4) % kMaxCount;
    const int32_t direction = (data[1] & 0x40) != 0 ? 1 : 0;
    std::vector<uint16_t> values(static_cast<size_t>(count) + kCanaries, kCanary);
    for (int32_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<uint16_t>(i & 1);

    gLine.data = data + kHeaderLen;
    gLine.left = size - kHeaderLen;
    const MbAddr addr = ChooseAddress(data);
    PLC_ReadWrite(&conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), direction, values.data(),
                  count, 0);
    for (size_t i = static_cast<size_t>(count); i < values.size(); ++i) {
        if (values[i] != kCanary)
            __builtin_trap();
    }
    return 0;
}
