// mbhost write TAG VALUE...
#include <algorithm>
#include <cstdio>
#include <vector>

#include "check/check.h"
#include "cli/items.h"
#include "cli/session.h"
#include "mbrtu/tables.h"
#include "cli/transfer.h"

namespace host {
namespace {

constexpr int32_t kRegisterBits = 16;
constexpr int32_t kMaxWriteRegisters = MB_MAX_WRITE_REGISTERS;
constexpr int32_t kMaxWriteDwordValues = MB_MAX_WRITE_REGISTERS / 2 * 2; // 61 double words
constexpr int32_t kMaxBitsInRegistersWrite = MB_MAX_BITS_IN_REGISTERS_WRITE;

// The host values of the user's values, in the shape of --format and
// --word-order: a 32-bit value as two.
bool BuildValues(const Session &s, const ResolvedTag &tag, const ItemShape &shape, std::vector<uint16_t> *values,
                 std::string *error) {
    for (size_t i = 1; i < s.Opts.Args.size(); ++i) {
        uint16_t out[2] = {};
        if (!EncodeItem(tag, shape, s.Opts.Args[i], out, error)) {
            return false;
        }
        values->insert(values->end(), out, out + (shape.Bit ? 1 : shape.ValuesPer));
    }
    return true;
}

std::string RefusalOfPlain(const ResolvedTag &tag, size_t valueCount) {
    if (!tag.IsPlain) {
        return "";
    }
    const uint64_t last = tag.Plain.Number + (tag.Plain.HasBit ? 0 : valueCount - 1);
    if (last > kPlainMaxNumber) {
        return std::to_string(valueCount) + " values from " + tag.Parsed.Text + " reach past " + tag.Plain.Table +
               ":65535, the last address of the table";
    }
    return "";
}

// The registers one write of this tag may carry: the station's block length
// in the map, within the largest write request. The registers that bits
// inside registers touch must fit it, since such a write is never cut.
int32_t BlockLength(const Session &s, const ResolvedTag &tag) {
    const int32_t len = s.Map->MaxReadLen; // the loader gives every station the same
    if (MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_DWORD) {
        return len < 2 ? 2 : std::min(len, kMaxWriteDwordValues) & ~1;
    }
    return std::min(len, kMaxWriteRegisters);
}

// Bits written into registers: one read-back of the registers they lie in,
// then one write of them.
std::string RefusalOfBits(const Session &s, const ResolvedTag &tag, int32_t count) {
    // The tag syntax has refused bits past 15 already.
    const int32_t bit = MbAddrByte(tag.Addr, MBADDR_BIT);
    const std::string &text = tag.Parsed.Text;
    const int32_t registers = (bit + count + kRegisterBits - 1) / kRegisterBits;
    if (MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_BYTE && registers > 1) {
        return "the bits of a byte tag are written within one register, but " + std::to_string(count) + " bits from " +
               text + " reach into the next; the driver would read both and write neither";
    }
    if (count > kMaxBitsInRegistersWrite) {
        return "at most " + std::to_string(kMaxBitsInRegistersWrite) +
               " bits inside registers go in one write (one read-back and one write of the registers they lie in), " +
               "so " + std::to_string(count) + " from " + text + " are too many";
    }
    const int32_t most = BlockLength(s, tag);
    if (registers > most) {
        return std::to_string(count) + " bits from " + text + " lie in " + std::to_string(registers) +
               " registers, more than the " + std::to_string(most) +
               " one write carries for this station (its block length in the map)";
    }
    return "";
}

// What the driver would refuse without a word on the line, so that the user
// hears why instead of a transfer that "failed"; empty when it takes it.
std::string RefusalOf(const Session &s, const ResolvedTag &tag, size_t valueCount) {
    const int32_t count = static_cast<int32_t>(valueCount);
    if (MovesInPairs(tag.Addr) && count % 2 != 0) {
        // The driver would fail it with nothing sent.
        return "the area of " + tag.Parsed.Text + " takes values in pairs; give an even number of 16-bit values";
    }
    const uint8_t kind = MbAddrByte(tag.Addr, MBADDR_KIND);
    const bool readsFirst =
        IsBitInRegister(tag.Addr) || (kind == MBKIND_ALIGNED_BIT && count > 1 && MbAddrOffset(tag.Addr) % 8 != 0 &&
                                      MbAddrByte(tag.Addr, MBADDR_TABLE) != 'F');
    if (IsBroadcast(tag) && readsFirst) {
        return "a write to " + tag.Parsed.Text + " reads the station's present state first, and a broadcast " +
               "(station 0) has no answer to read; write it to each station in turn";
    }
    if (IsBitInRegister(tag.Addr)) {
        return RefusalOfBits(s, tag, count);
    }
    if (MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_BYTE && count > 1) {
        return "byte tags are written one at a time: the driver has no request for " + std::to_string(count) +
               " from " + tag.Parsed.Text + " (write them one by one, or as word tags)";
    }
    return "";
}

// Input registers and discrete inputs are read-only in the Modbus data
// model; the driver sends a write of them as a holding-register or coil
// write of the same number, which only slaves that share the tables take.
std::string RefusalOfReadOnlyTable(const Session &s, const ResolvedTag &tag) {
    const char table = static_cast<char>(MbAddrByte(tag.Addr, MBADDR_TABLE));
    const MbTableFacts *facts = MbTableFactsOf(static_cast<uint8_t>(table));
    if (s.Opts.Force || facts == nullptr || facts->ModelReadOnly == 0 || facts->WriteSingle == 0) {
        return "";
    }
    const bool bits = facts->IsBits != 0;
    return tag.Parsed.Text + " lies in the " + facts->ShortWords + " (table " + table +
           "), which a master cannot write; the driver would send it as a " + (bits ? "coil" : "holding-register") +
           " write of the same number (function code " + WriteFunctionsOf(table) +
           "). Give --force to send it all the same, for a slave that shares the tables";
}

void PrintFailure(const Session &s, const ResolvedTag &tag, const std::string &why) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"write\",\"tag\":%s,\"ok\":false,\"error\":%s}\n",
                    JsonString(tag.Parsed.Text).c_str(), JsonString(why).c_str());
    }
}

// --verify: reads the written tags back through the driver, as read does,
// and compares them item by item with what was written. Empty when they
// match; else what differs, or why the read-back failed.
std::string VerifyWrite(Session *s, const ResolvedTag &tag, const ItemShape &shape,
                        const std::vector<uint16_t> &written) {
    std::vector<uint16_t> back(static_cast<size_t>(HostValuesForItems(tag, shape, tag.Count)), 0);
    const uint64_t requests = s->Port.Requests;
    const uint64_t bytes = s->Port.BytesReceived;
    if (TransferTag(s, tag, PLC_READ, back.data(), static_cast<int32_t>(back.size())) != 1) {
        return "the read-back for --verify failed: " + DescribeFailure(*s, tag, PLC_READ, requests, bytes);
    }
    for (int32_t k = 0; k < tag.Count; ++k) {
        // A write holds one host value per bit, where a read of bits inside
        // registers holds the registers.
        const uint32_t want =
            shape.Bit ? (written[static_cast<size_t>(k)] != 0 ? 1u : 0u) : ItemValue(tag, shape, written.data(), k);
        const uint32_t got = ItemValue(tag, shape, back.data(), k);
        if (got != want) {
            return "--verify read back " + ItemLabelOf(tag, shape, k) + " = " + ItemText(shape, got) +
                   " after writing " + ItemText(shape, want) + ": the write did not take effect";
        }
    }
    return "";
}

} // namespace

int RunWrite(Session *s) {
    ResolvedTag tag;
    std::string error;
    if (!ResolveTag(s, s->Opts.Args[0], &tag, &error)) {
        return Complain(error, kExitUsage);
    }
    ItemShape shape;
    if (!ShapeOf(tag, s->Opts, &shape, &error)) {
        return Complain(error, kExitUsage);
    }
    std::vector<uint16_t> values;
    if (!BuildValues(*s, tag, shape, &values, &error)) {
        return Complain(error, kExitUsage);
    }
    for (const std::string &refusal :
         {RefusalOfPlain(tag, values.size()), RefusalOf(*s, tag, values.size()), RefusalOfReadOnlyTable(*s, tag)}) {
        if (!refusal.empty()) {
            return Complain(refusal, kExitUsage);
        }
    }
    if (s->Opts.Verify && IsBroadcast(tag)) {
        return Complain("--verify reads the values back, and no station answers a read of station 0 (a broadcast)",
                        kExitUsage);
    }
    tag.Count = static_cast<int32_t>(s->Opts.Args.size() - 1);
    const uint64_t requests = s->Port.Requests;
    const uint64_t bytes = s->Port.BytesReceived;
    if (TransferTag(s, tag, PLC_WRITE, values.data(), static_cast<int32_t>(values.size())) != 1) {
        const std::string why = DescribeFailure(*s, tag, PLC_WRITE, requests, bytes);
        PrintFailure(*s, tag, why);
        return Complain("write " + tag.Parsed.Text + " failed: " + why, kExitFailed);
    }
    if (s->Opts.Verify) {
        const std::string mismatch = VerifyWrite(s, tag, shape, values);
        if (!mismatch.empty()) {
            PrintFailure(*s, tag, mismatch);
            return Complain("write " + tag.Parsed.Text + " failed: " + mismatch, kExitFailed);
        }
    }
    if (s->Opts.Json) {
        std::printf("{\"command\":\"write\",\"tag\":%s,\"ok\":true,\"count\":%d}\n",
                    JsonString(tag.Parsed.Text).c_str(), tag.Count);
    } else {
        std::printf("wrote %d value%s starting at %s%s\n", tag.Count, tag.Count == 1 ? "" : "s",
                    tag.Parsed.Text.c_str(),
                    IsBroadcast(tag) ? " to every station (a broadcast: no station answers it)"
                    : s->Opts.Verify ? ", read back the same"
                                     : "");
    }
    return kExitOk;
}

} // namespace host
