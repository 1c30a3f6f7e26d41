// The driver's own cost on the read path: the CRC over full frames, and one
// 125-register read through PLC_ReadWrite with a port that answers at once
// from a prebuilt response (no line, no time-outs: only the driver, and the
// fake port's copying and logging).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "access/access.h"
#include "fake_port.h"
#include "pattern_slave.h"
#include "regmap/regmap.h"
#include "rtu/rtu.h"

namespace {

constexpr int32_t kFrameBytes = 256;
constexpr int32_t kRegisters = 125;
constexpr int32_t kRequestOnWire = 8;
// A full answer is 3 header bytes, 250 data bytes and 2 CRC bytes, 255 in all, so it fits a
// 256-byte frame.
constexpr int32_t kResponseOnWire = 3 + 2 * kRegisters + 2;

void BM_Crc16(benchmark::State &state) {
    uint8_t frame[kFrameBytes];
    for (int32_t i = 0; i < kFrameBytes; ++i) {
        frame[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    for (auto _ : state) {
        // Handing the frame to DoNotOptimize makes the compiler assume its bytes may have changed.
        // Otherwise it could compute the CRC of a constant frame once and leave the loop empty.
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(MB_Crc16(frame, kFrameBytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_Crc16);

struct PrebuiltAnswer {
    uint8_t bytes[kResponseOnWire];

    PrebuiltAnswer() {
        bytes[0] = 0x01;
        bytes[1] = 0x03;
        // 125 registers give 250, which still fits the one-byte count.
        bytes[2] = static_cast<uint8_t>(2 * kRegisters);
        for (int32_t i = 0; i < 2 * kRegisters; ++i) {
            bytes[3 + i] = static_cast<uint8_t>(i);
        }
        // The length passed is 253, so the last two bytes of the array are left for the CRC.
        readtest::CloseFrame(bytes, kResponseOnWire - 2);
    }

    // The request and the reply's capacity are both ignored, so the caller's buffer must hold 255
    // bytes and ctx must point to a live PrebuiltAnswer.
    static int32_t Respond(void *ctx, const uint8_t *, int32_t, uint8_t *reply, int32_t) {
        std::memcpy(reply, static_cast<PrebuiltAnswer *>(ctx)->bytes, kResponseOnWire);
        return kResponseOnWire;
    }
};

void BM_Read125Registers(benchmark::State &state) {
    RegMap map{};
    // The map starts zeroed, and a block length of 0 would give the read no block size to advance
    // by.
    std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof map.MaxReadLen);
    fake::FakePort port;
    fake::TestConn tc(port, &map);
    PrebuiltAnswer answer;
    port.SetResponder(&PrebuiltAnswer::Respond, &answer);
    uint16_t values[kRegisters];
    const MbAddr addr = readtest::Address('W', '4', 100);
    for (auto _ : state) {
        if (readtest::ReadWrite(&tc.conn, addr, 0, values, kRegisters) != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(values);
        // Clearing inside the loop keeps the log from growing with the iteration count. Its cost
        // is part of the measured time.
        port.ClearLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kRequestOnWire + kResponseOnWire));
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRegisters, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Read125Registers);

} // namespace
