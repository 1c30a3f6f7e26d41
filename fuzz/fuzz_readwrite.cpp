// One PLC_ReadWrite against a line that delivers whatever the input holds:
// the first bytes choose the address, count, direction and limits, the rest
// is what arrives, byte after byte, whatever the driver sends. The pause and
// the purge only count, so the input alone decides every answer. The same
// call runs again through the model of the read/write path
// (tests/model/model_rw.h) on a line of the same bytes; traps when the two
// differ in any port call, pause, purge, result or value, or when a value
// past the caller's count changes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/access.h"
#include "model_rw.h"
#include "seams/platform_hooks.h"
#include "regmap/regmap.h"

namespace {

// Bytes 0 to 5 choose the address, 6 the block length, 7 the retries and the high bits of the
// count, 8 its low bits. Byte 1 also carries the direction. A shorter input is rejected before
// anything is read.
constexpr size_t kHeaderLen = 9;
constexpr int32_t kMaxCount = 4200;
constexpr size_t kCanaries = 16;
constexpr uint16_t kCanary = 0xC3A5;

const uint8_t kKinds[] = {'X', MBKIND_ALIGNED_BIT, MBKIND_DWORD, 'W', 'B', 'D'};
const uint8_t kTables[] = {'0', '1', '5', 'F', '3', '4', '6', 'G', 'X'};

// A port call, pause or purge, as both sides must make it.
struct Call {
    // P is prepare, B busy, R read, W write, S pause and Z purge.
    char kind;
    int32_t arg;
    int32_t result;
    bool settings;
    // A hash stands for the bytes moved, and 0 for a call that moved none, so the log stays small
    // however long the frames are.
    uint32_t bytesHash;
    bool operator!=(const Call &o) const {
        return kind != o.kind || arg != o.arg || result != o.result || settings != o.settings ||
               bytesHash != o.bytesHash;
    }
};

// The read position and the log of one run. Reading advances data and lowers left, so the two runs
// each need a Line of their own that starts at the same byte.
struct Line {
    const uint8_t *data = nullptr;
    size_t left = 0;
    std::vector<Call> calls;
};

// The callbacks get no pointer to the current Line, so they find it here. It must be set before
// either side runs, and switched between the two runs so that their logs stay apart.
Line *gLine = nullptr;

// FNV-1a over n bytes, 32 bits wide, with unsigned wrap-around.
uint32_t Hash(const uint8_t *p, int32_t n) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

void Record(char kind, int32_t arg, int32_t result, bool settings, const uint8_t *bytes, int32_t n) {
    gLine->calls.push_back(Call{kind, arg, result, settings, bytes != nullptr && n > 0 ? Hash(bytes, n) : 0});
}

int32_t MBRTU_CALL OnPrepare(CommPort *, int32_t arg) {
    Record('P', arg, 1, false, nullptr, 0);
    return 1;
}

int32_t MBRTU_CALL OnBusy(CommPort *, int32_t flag) {
    Record('B', flag, 1, false, nullptr, 0);
    return 1;
}

int32_t MBRTU_CALL Deliver(CommPort *, const LinkSettings *settings, uint8_t *buffer, int32_t n) {
    // Takes the smaller of the request and what is left, and nothing for a negative request. With
    // 3 bytes left, a request for 8 gives 3, and later ones give 0, like a line gone silent.
    const size_t take = n < 0 ? 0 : (static_cast<size_t>(n) < gLine->left ? static_cast<size_t>(n) : gLine->left);
    std::memcpy(buffer, gLine->data, take);
    gLine->data += take;
    gLine->left -= take;
    // Both the requested and the delivered length are logged, so asking for a different amount
    // counts as a difference even when the same bytes arrive.
    Record('R', n, static_cast<int32_t>(take), settings != nullptr, buffer, static_cast<int32_t>(take));
    return static_cast<int32_t>(take);
}

int32_t MBRTU_CALL Accept(CommPort *, const LinkSettings *settings, const uint8_t *buffer, int32_t n) {
    Record('W', n, n, settings != nullptr, buffer, n);
    return n;
}

void CountPause(uint32_t ms) { Record('S', static_cast<int32_t>(ms), 0, false, nullptr, 0); }
void CountPurge(intptr_t, uint32_t flags) { Record('Z', static_cast<int32_t>(flags), 0, false, nullptr, 0); }
void ModelPause(void *, uint32_t ms) { CountPause(ms); }
void ModelPurge(void *, intptr_t handle, uint32_t flags) { CountPurge(handle, flags); }

// Builds the packed address from six input bytes, with the station fixed at 1. The modulo picks
// keep kind and table within their lists, while the last three bytes are taken as they come.
MbAddr ChooseAddress(const uint8_t *h) {
    const uint8_t bytes[8] = {1,
                              kKinds[h[0] % sizeof kKinds],
                              0,
                              static_cast<uint8_t>(h[1] < 0x80 ? h[1] % 16 : 0xFF),
                              kTables[h[2] % sizeof kTables],
                              h[3],
                              h[4],
                              h[5]};
    // Going from byte 7 down to 0 puts bytes[0] in the lowest eight bits and bytes[7] in the
    // highest.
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
    MB_SetPlatformHooks(PlatformHooks{&CountPause, &CountPurge});
    CommPort port{0, &OnPrepare, &OnBusy, &Deliver, &Accept};
    const int32_t retries = data[7] % 4;
    // The retries use the low two bits of byte 7 and the count its high four, so they vary
    // independently. Bytes 0x52 and 0x10 give 2 retries and a count of 0x510, which is 1296.
    const int32_t count = (data[8] | (data[7] & 0xF0) << 4) % kMaxCount;
    const int32_t direction = (data[1] & 0x40) != 0 ? 1 : 0;
    const MbAddr addr = ChooseAddress(data);
    // The canaries lie directly behind the caller's values. The alternating 0 and 1 before them
    // give a write both bit states to send.
    std::vector<uint16_t> initial(static_cast<size_t>(count) + kCanaries, kCanary);
    for (int32_t i = 0; i < count; ++i)
        initial[static_cast<size_t>(i)] = static_cast<uint16_t>(i & 1);

    RegMap map{};
    // The input may choose 0 here as well. The model is given the same byte below, so both sides
    // work with equal limits.
    std::memset(map.MaxReadLen, data[6], sizeof map.MaxReadLen);
    PlcConn conn{};
    conn.Port = &port;
    conn.LinkSettings.BaudRate = 9600;
    conn.RetryLimit = retries;
    conn.Initialised = 1;
    conn.Map = &map;
    Line moduleLine{data + kHeaderLen, size - kHeaderLen, {}};
    gLine = &moduleLine;
    std::vector<uint16_t> values = initial;
    const int32_t result = PLC_ReadWrite(&conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32),
                                         direction, values.data(), count, 0);
    // A write past the count is caught here even if the model were to make the same one.
    for (size_t i = static_cast<size_t>(count); i < values.size(); ++i) {
        if (values[i] != kCanary)
            __builtin_trap();
    }

    model::Conn m;
    model::Init(&m, &port, data[6], model::OsHooks{&ModelPause, &ModelPurge, nullptr});
    m.conn.LinkSettings.BaudRate = 9600;
    m.conn.RetryLimit = retries;
    // The first run has moved its own data pointer, so the model gets a fresh Line over the same
    // bytes.
    Line modelLine{data + kHeaderLen, size - kHeaderLen, {}};
    gLine = &modelLine;
    std::vector<uint16_t> modelValues = initial;
    const int32_t modelResult =
        model::ReadWrite(&m.conn, static_cast<uint32_t>(addr), static_cast<uint32_t>(addr >> 32), direction,
                         modelValues.data(), count, 0);
    gLine = nullptr;
    // The log sizes are compared first, which keeps the indexing in the loop below within both
    // logs.
    if (result != modelResult || values != modelValues || moduleLine.calls.size() != modelLine.calls.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < modelLine.calls.size(); ++i) {
        if (moduleLine.calls[i] != modelLine.calls[i])
            __builtin_trap();
    }
    return 0;
}
