// Transfers with a progress line.
#include "cli/transfer.h"

#include <algorithm>
#include <vector>

#include <mbrtu/tables.h>

#include "cli/progress.h"
#include "cli/wire_time.h"

namespace host {
namespace {

constexpr int32_t kBitsPerPiece = MB_MAX_READ_BITS;

bool IsBits(const ResolvedTag &tag) {
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    return kind == MBKIND_BIT || kind == MBKIND_ALIGNED_BIT;
}

// Host values per piece: the block length (the same for every station)
// within the largest request of the direction, whole tags.
int32_t PieceValues(const Session &s, const ResolvedTag &tag, int32_t direction) {
    if (IsBits(tag)) {
        return direction == 0 ? kBitsPerPiece : MB_MAX_WRITE_COILS;
    }
    const int32_t most = direction == 0 ? MB_MAX_READ_REGISTERS : MB_MAX_WRITE_REGISTERS;
    const int32_t len = std::max<int32_t>(2, std::min<int32_t>(most, s.Map->MaxReadLen));
    return ValuesPerTag(tag) == 2 ? len & ~1 : len;
}

double EstimateMs(const Session &s, const ResolvedTag &tag, int32_t direction, int32_t n) {
    const PlanLine pieces{IsBits(tag), PieceValues(s, tag, direction)};
    return BlockWireUs(WireModelOf(s.Opts), pieces, static_cast<uint32_t>(std::max(n, 0))) / 1000;
}

// Modbus addresses per tag, as the conversion lays them out.
uint32_t AddressStep(const ResolvedTag &tag) {
    return MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_DWORD ? 1u : static_cast<uint32_t>(ValuesPerTag(tag));
}

// The address of the tag `tags` further on, through the module's
// conversion; MBADDR_NONE when it does not continue the line of addresses
// (another area), where only one transfer reads what the user asked.
MbAddr AddressAfter(Session *s, const ResolvedTag &tag, uint32_t tags) {
    TagAddr moved = TagAt(tag.Parsed.Tag, tags);
    const MbAddr addr = s->Conn.Convert(&s->Conn.Conn, &moved);
    if (addr == MBADDR_NONE || MbAddrOffset(addr) != MbAddrOffset(tag.Addr) + tags * AddressStep(tag)) {
        return MBADDR_NONE;
    }
    for (int i : {MBADDR_STATION, MBADDR_KIND, MBADDR_AREATYPE, MBADDR_BIT, MBADDR_TABLE}) {
        if (MbAddrByte(addr, i) != MbAddrByte(tag.Addr, i)) {
            return MBADDR_NONE;
        }
    }
    return addr;
}

bool Splittable(const ResolvedTag &tag) {
    return !IsBitInRegister(tag.Addr) && !MovesInPairs(tag.Addr) && MbAddrByte(tag.Addr, MBADDR_KIND) != MBKIND_BYTE;
}

} // namespace

int32_t TransferTag(Session *s, const ResolvedTag &tag, int32_t direction, uint16_t *values, int32_t n) {
    const bool show =
        ProgressAllowed(s->Opts) && Splittable(tag) && EstimateMs(*s, tag, direction, n) > kProgressAfterMs;
    if (!show) {
        return ConnectionTransfer(&s->Conn, tag.Addr, direction, values, n);
    }
    const int32_t piece = PieceValues(*s, tag, direction);
    const int32_t perTag = ValuesPerTag(tag);
    std::vector<MbAddr> starts;
    for (int32_t at = 0; at < n; at += piece) {
        const MbAddr addr = at == 0 ? tag.Addr : AddressAfter(s, tag, static_cast<uint32_t>(at / perTag));
        if (addr == MBADDR_NONE) {
            return ConnectionTransfer(&s->Conn, tag.Addr, direction, values, n);
        }
        starts.push_back(addr);
    }
    Progress progress;
    const std::string unit = IsBits(tag) ? "bits" : "registers";
    ProgressStart(&progress, true, std::string(direction == PLC_READ ? "read " : "write ") + tag.Parsed.Text, n, unit);
    int32_t result = 1;
    for (size_t i = 0; i < starts.size() && result == 1; ++i) {
        const int32_t at = static_cast<int32_t>(i) * piece;
        result = ConnectionTransfer(&s->Conn, starts[i], direction, values + at, std::min(piece, n - at));
        ProgressShow(progress, std::min(n, at + piece));
    }
    ProgressEnd(&progress);
    return result;
}

} // namespace host
