// mbhost write TAG VALUE...
#include <cstdio>
#include <vector>

#include "session.h"
#include "values.h"

namespace host {
namespace {

constexpr uint8_t kPairedAreaType = 88; // the driver moves such areas in pairs of values only

// The bit kinds are tested first, so such a tag is one bit wide whatever ValuesPerTag would say of
// it.
int ValueBits(const ResolvedTag &tag) {
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    if (IsBitInRegister(tag.Addr) || kind == 'X' || kind == MBKIND_ALIGNED_BIT) {
        return 1;
    }
    return ValuesPerTag(tag) == 2 ? 32 : 16;
}

// The host values of the user's values: a 32-bit value as two, low-order
// word first.
bool BuildValues(const Session &s, const ResolvedTag &tag, std::vector<uint16_t> *values, std::string *error) {
    const int bits = ValueBits(tag);
    // Args[0] is the tag, so the values start at 1. The first bad value ends the loop, and
    // RunWrite then returns before sending any of them.
    for (size_t i = 1; i < s.Opts.Args.size(); ++i) {
        uint32_t v = 0;
        if (!ParseValue(s.Opts.Args[i], bits, &v)) {
            *error = "value '" + s.Opts.Args[i] + "' for " + tag.Parsed.Text + " must be " +
                     (bits == 1 ? std::string("0 or 1")
                                : "a " + std::to_string(bits) + "-bit number, decimal or 0x hex");
            return false;
        }
        // ParseValue has already held v to the tag's width, so this cast loses nothing of a 16-bit
        // value. For 32 bits, 0x12345678 is pushed as 0x5678, then 0x1234.
        values->push_back(static_cast<uint16_t>(v));
        if (bits == 32) {
            values->push_back(static_cast<uint16_t>(v >> 16));
        }
    }
    return true;
}

} // namespace

int RunWrite(Session *s) {
    ResolvedTag tag;
    std::string error;
    if (!ResolveTag(s, s->Opts.Args[0], &tag, &error)) {
        return Complain(error, kExitUsage);
    }
    std::vector<uint16_t> values;
    if (!BuildValues(*s, tag, &values, &error)) {
        return Complain(error, kExitUsage);
    }
    // The test counts 16-bit host values, not the user's: a 32-bit value adds two and so cannot
    // make the number odd.
    if (MbAddrByte(tag.Addr, MBADDR_AREATYPE) == kPairedAreaType && values.size() % 2 != 0) {
        // The driver would report success without writing anything.
        return Complain("the area of " + tag.Parsed.Text + " takes values in pairs; give an even number of 16-bit values",
                        kExitUsage);
    }
    // Count is in the user's values, while the transfer below takes the number of 16-bit host
    // values: two 32-bit values give a Count of 2 and a transfer of 4.
    tag.Count = static_cast<int32_t>(s->Opts.Args.size() - 1);
    // Both counters are read before the transfer, so that DescribeFailure gets them as they stood
    // before this write.
    const uint64_t requests = s->Port.Requests;
    const uint64_t bytes = s->Port.BytesReceived;
    if (ConnectionTransfer(&s->Conn, tag.Addr, 1, values.data(), static_cast<int32_t>(values.size())) != 1) {
        return Complain("write " + tag.Parsed.Text + " failed: " + DescribeFailure(*s, tag, 1, requests, bytes),
                        kExitFailed);
    }
    if (s->Opts.Json) {
        std::printf("{\"command\":\"write\",\"tag\":%s,\"ok\":true,\"count\":%d}\n",
                    JsonString(tag.Parsed.Text).c_str(), tag.Count);
    } else {
        std::printf("wrote %d value%s starting at %s\n", tag.Count, tag.Count == 1 ? "" : "s", tag.Parsed.Text.c_str());
    }
    return kExitOk;
}

} // namespace host
