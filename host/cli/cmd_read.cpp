// mbhost read TAG [COUNT]
#include <cstdio>
#include <vector>

#include "check/check.h"
#include "cli/items.h"
#include "cli/session.h"
#include "cli/transfer.h"

namespace host {
namespace {

constexpr int64_t kMaxCount = 65535;

// 16-bit host values a read of `count` items needs.
int32_t HostValuesFor(const ResolvedTag &tag, const ItemShape &shape, int32_t count) {
    int32_t n = HostValuesForItems(tag, shape, count);
    // The driver moves such areas in pairs only and fails an odd count; one
    // more value keeps the read possible.
    if (!IsBitInRegister(tag.Addr) && MovesInPairs(tag.Addr) && n % 2 != 0) {
        ++n;
    }
    return n;
}

void PrintItems(const Session &s, const ResolvedTag &tag, const ItemShape &shape, const std::vector<uint16_t> &values) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"read\",\"tag\":%s,\"ok\":true,\"values\":[", JsonString(tag.Parsed.Text).c_str());
        for (int32_t i = 0; i < tag.Count; ++i) {
            const uint32_t v = ItemValue(tag, shape, values.data(), i);
            std::printf("%s{\"tag\":%s,\"value\":%s,\"bits\":%d}", i == 0 ? "" : ",",
                        JsonString(ItemLabelOf(tag, shape, i)).c_str(), ItemJson(shape, v).c_str(), shape.Bits);
        }
        std::printf("]}\n");
        return;
    }
    for (int32_t i = 0; i < tag.Count; ++i) {
        const uint32_t v = ItemValue(tag, shape, values.data(), i);
        std::printf("%-16s %s\n", ItemLabelOf(tag, shape, i).c_str(), ItemText(shape, v).c_str());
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
    ItemShape shape;
    if (!ShapeOf(tag, s->Opts, &shape, &error)) {
        return Complain(error, kExitUsage);
    }
    const std::string refusal = PlainRangeRefusal(tag, shape);
    if (!refusal.empty()) {
        return Complain(refusal, kExitUsage);
    }
    std::vector<uint16_t> values(static_cast<size_t>(HostValuesFor(tag, shape, tag.Count)), 0);
    const uint64_t requests = s->Port.Requests;
    const uint64_t bytes = s->Port.BytesReceived;
    if (TransferTag(s, tag, PLC_READ, values.data(), static_cast<int32_t>(values.size())) != 1) {
        const std::string why = DescribeFailure(*s, tag, PLC_READ, requests, bytes);
        PrintFailure(*s, tag, why);
        return Complain("read " + tag.Parsed.Text + " failed: " + why, kExitFailed);
    }
    PrintItems(*s, tag, shape, values);
    return kExitOk;
}

} // namespace host
