/*
 * Groups the bytes that arrive on a paced line into frames, using a clock the caller passes in.
 * BusHear opens a frame and moves its end on by one character time per byte; the next BusHear or a
 * BusTakeFrame closes it once the deadline has passed. The gap before a frame is measured from
 * trafficEndNs, which heard bytes and, through BusSent, the stations' answers push forward.
 */
#include "bus.h"

#include <cstring>

#include "mbrtu/line_timing.h"

namespace mbsim {
namespace {

constexpr int kBitsPerChar = MBRTU_CHAR_BITS;
constexpr int kFastLineBaud = MBRTU_FIXED_TIMING_ABOVE_BAUD;
constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kFastEndGapNs = MBRTU_FIXED_END_GAP_US * kNsPerUs;
constexpr int64_t kFastSilentNs = MBRTU_FIXED_SILENT_US * kNsPerUs;
constexpr int64_t kNsPerSecond = 1000000000;

void StartFrame(Bus &bus, int64_t nowNs) {
    bus.inFrame = true;
    bus.rx = Receiver{};
    bus.frame = BusFrame{};
    bus.frame.startNs = nowNs;
    bus.frame.endNs = nowNs;
    bus.frame.gapNs = nowNs - bus.trafficEndNs;
    bus.frame.tooClose = bus.frame.gapNs < bus.timing.silentNs;
    bus.frame.dropped = bus.frame.tooClose && bus.timing.strict;
}

void EndFrame(Bus &bus, BusFrame &out) {
    out = bus.frame;
    // A frame that overflowed keeps its times and flags but hands over no bytes.
    out.length = bus.rx.overflow ? 0 : bus.rx.length;
    std::memcpy(out.bytes, bus.rx.bytes, static_cast<size_t>(out.length));
    bus.inFrame = false;
    bus.rx = Receiver{};
}

} // namespace

BusTiming MakeBusTiming(int baud, bool strict) {
    BusTiming t;
    // At 9600 baud a character takes 1145833 ns, which gives an end gap of 1718749 ns and a
    // silence of 4010415 ns. A baud of 0 or less counts as 1, to keep the division defined.
    t.charNs = static_cast<int64_t>(kBitsPerChar) * kNsPerSecond / (baud > 0 ? baud : 1);
    const bool fast = baud > kFastLineBaud;
    t.endGapNs = fast ? kFastEndGapNs : t.charNs * 3 / 2;
    t.silentNs = fast ? kFastSilentNs : t.charNs * 7 / 2;
    t.strict = strict;
    return t;
}

bool BusHear(Bus &bus, const uint8_t *bytes, int n, int64_t nowNs, BusFrame &ended) {
    bool took = false;
    if (bus.inFrame && nowNs >= BusFrameDeadline(bus)) {
        EndFrame(bus, ended);
        took = true;
    }
    if (!bus.inFrame) {
        StartFrame(bus, nowNs);
    }
    AcceptBytes(bus.rx, bytes, n);
    // The bytes go on the bus one after another: from now, or behind the
    // bytes of the frame still on it.
    const int64_t from = bus.frame.endNs > nowNs ? bus.frame.endNs : nowNs;
    bus.frame.endNs = from + n * bus.timing.charNs;
    // The end moves forward only, since an answer reported by BusSent may reach beyond these
    // bytes.
    if (bus.frame.endNs > bus.trafficEndNs) {
        bus.trafficEndNs = bus.frame.endNs;
    }
    return took;
}

int64_t BusFrameDeadline(const Bus &bus) { return bus.inFrame ? bus.frame.endNs + bus.timing.endGapNs : -1; }

bool BusTakeFrame(Bus &bus, int64_t nowNs, BusFrame &out) {
    if (!bus.inFrame || nowNs < BusFrameDeadline(bus)) {
        return false;
    }
    EndFrame(bus, out);
    return true;
}

void BusSent(Bus &bus, int64_t endNs) {
    if (endNs > bus.trafficEndNs) {
        bus.trafficEndNs = endNs;
    }
}

int64_t BusAnswerAt(const Bus &bus, const BusFrame &frame) { return frame.endNs + bus.timing.silentNs; }

} // namespace mbsim
