// mbhost read TAG [COUNT]
#include <cstdio>
#include <vector>

#include "check/check.h"
#include "cli/session.h"
#include "cli/values.h"

namespace host {
namespace {

constexpr int64_t kMaxCount = 65535;
constexpr uint8_t kPairedAreaType = 88; // the driver moves such areas in pairs of values only
constexpr int kRegisterBits = 16;

// 16-bit host values a read of `count` tags needs.
int32_t HostValuesFor(const ResolvedTag &tag, int32_t count) {
    if (IsBitInRegister(tag.Addr)) {
        return (MbAddrByte(tag.Addr, MBADDR_BIT) + count + kRegisterBits - 1) / kRegisterBits;
    }
    int32_t n = count * ValuesPerTag(tag);
    // The driver moves such areas in pairs only and fails an odd count; one
    // more value keeps the read possible.
    if (MbAddrByte(tag.Addr, MBADDR_AREATYPE) == kPairedAreaType && n % 2 != 0) {
        ++n;
    }
    return n;
}

struct Item {
    uint32_t value;
    int bits;
};

Item ItemAt(const ResolvedTag &tag, const std::vector<uint16_t> &values, int32_t index) {
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    if (IsBitInRegister(tag.Addr)) {
        const int32_t p = MbAddrByte(tag.Addr, MBADDR_BIT) + index;
        return Item{static_cast<uint32_t>(values[p / kRegisterBits] >> (p % kRegisterBits)) & 1u, 1};
    }
    if (ValuesPerTag(tag) == 2) {
        return Item{JoinWords(values[2 * index], values[2 * index + 1]), 32};
    }
    const bool bit = kind == 'X' || kind == MBKIND_ALIGNED_BIT;
    return Item{values[index], bit ? 1 : 16};
}

void PrintItems(const Session &s, const ResolvedTag &tag, const std::vector<uint16_t> &values) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"read\",\"tag\":%s,\"ok\":true,\"values\":[", JsonString(tag.Parsed.Text).c_str());
        for (int32_t i = 0; i < tag.Count; ++i) {
            const Item item = ItemAt(tag, values, i);
            std::printf("%s{\"tag\":%s,\"value\":%u,\"bits\":%d}", i == 0 ? "" : ",",
                        JsonString(ItemLabel(tag, i)).c_str(), item.value, item.bits);
        }
        std::printf("]}\n");
        return;
    }
    for (int32_t i = 0; i < tag.Count; ++i) {
        const Item item = ItemAt(tag, values, i);
        std::printf("%-16s %s\n", ItemLabel(tag, i).c_str(), FormatValue(item.value, item.bits).c_str());
    }
}

// A tool reading --json gets an object for a failed read too; the line on
// stderr stays for the person watching.
void PrintFailure(const Session &s, const ResolvedTag &tag, const std::string &why) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"read\",\"tag\":%s,\"ok\":false,\"error\":%s}\n",
                    JsonString(tag.Parsed.Text).c_str(), JsonString(why).c_str());
    }
}

} // namespace

int RunRead(Session *s) {
    ResolvedTag tag;
    std::string error;
    if (!ResolveTag(s, s->Opts.Args[0], &tag, &error) || RefuseBroadcastRead(tag, &error)) {
        return Complain(error, kExitUsage);
    }
    if (s->Opts.Args.size() > 1) {
        int64_t count = 0;
        if (!ParseInt(s->Opts.Args[1], 1, kMaxCount, &count)) {
            return Complain("COUNT must be a whole number from 1 to 65535, not '" + s->Opts.Args[1] + "'", kExitUsage);
        }
        tag.Count = static_cast<int32_t>(count);
    }
    std::vector<uint16_t> values(static_cast<size_t>(HostValuesFor(tag, tag.Count)), 0);
    const uint64_t requests = s->Port.Requests;
    const uint64_t bytes = s->Port.BytesReceived;
    if (ConnectionTransfer(&s->Conn, tag.Addr, 0, values.data(), static_cast<int32_t>(values.size())) != 1) {
        const std::string why = DescribeFailure(*s, tag, 0, requests, bytes);
        PrintFailure(*s, tag, why);
        return Complain("read " + tag.Parsed.Text + " failed: " + why, kExitFailed);
    }
    PrintItems(*s, tag, values);
    return kExitOk;
}

} // namespace host
