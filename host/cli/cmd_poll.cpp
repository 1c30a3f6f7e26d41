// mbhost poll TAGFILE: tags grouped into blocks with the module's merge
// check, read round after round, with values and per-block statistics.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "check/check.h"
#include "cli/poll.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "cli/values.h"

namespace host {
namespace {

constexpr int64_t kMaxCount = 65535;
constexpr uint8_t kPairedAreaType = 88;

volatile std::sig_atomic_t gStop = 0;

void OnInterrupt(int) { gStop = 1; }

// A line's own format, "float" or "float:CDAB", in place of --format and
// --word-order.
bool LineFormat(const std::string &word, Options *opts, std::string *error) {
    const size_t colon = word.find(':');
    const std::string name = word.substr(0, colon);
    if (!ParseValueFormat(name, &opts->Format)) {
        *error = "FORMAT must be one of " + std::string(FormatNames()) + ", not '" + name + "'";
        return false;
    }
    if (colon == std::string::npos) {
        return true;
    }
    const std::string order = word.substr(colon + 1);
    if (!ParseWordOrder(order, &opts->Order)) {
        *error = "the word order after '" + name + ":' must be ABCD, CDAB, BADC or DCBA, not '" + order + "'";
        return false;
    }
    opts->OrderGiven = true;
    return true;
}

bool ReadTagFile(Session *s, const std::string &path, std::vector<PollTag> *tags, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the tag file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string text, count, extra;
        if (!(words >> text)) {
            continue;
        }
        PollTag t;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!ResolveTag(s, text, &t.Tag, error) || RefuseBroadcastRead(t.Tag, error)) {
            *error = where + *error;
            return false;
        }
        int64_t n = 1;
        if ((words >> count) && !ParseInt(count, 1, kMaxCount, &n)) {
            *error = where + "COUNT must be a whole number from 1 to 65535, not '" + count + "'";
            return false;
        }
        Options lineOpts = s->Opts;
        std::string format;
        if ((words >> format) && !LineFormat(format, &lineOpts, error)) {
            *error = where + *error;
            return false;
        }
        if (words >> extra) {
            *error = where + "expected TAG [COUNT [FORMAT[:ORDER]]], found more: '" + extra + "'";
            return false;
        }
        t.Tag.Count = static_cast<int32_t>(n);
        if (!ShapeOf(t.Tag, lineOpts, &t.Shape, error)) {
            *error = where + *error;
            return false;
        }
        t.Span = static_cast<uint32_t>(t.Shape.Bits == 32 && !t.Shape.Tag32 ? 2 * n : n);
        tags->push_back(t);
    }
    if (tags->empty()) {
        *error = "no tags in " + path;
        return false;
    }
    return true;
}

// Modbus offsets of consecutive register numbers follow each other in steps
// of this many addresses, or the map breaks the line between them.
uint32_t AddressStep(const ResolvedTag &tag) {
    return MbAddrByte(tag.Addr, MBADDR_KIND) == MBKIND_DWORD ? 1u : static_cast<uint32_t>(ValuesPerTag(tag));
}

bool SameTarget(MbAddr a, MbAddr b) {
    for (int i : {MBADDR_STATION, MBADDR_KIND, MBADDR_AREATYPE, MBADDR_TABLE}) {
        if (MbAddrByte(a, i) != MbAddrByte(b, i)) {
            return false;
        }
    }
    return true;
}

// The merge check decides on the tags; the addresses must also lie on one
// line, since neighbouring numbers may fall into different areas of the map.
bool CanJoin(const Session &s, const PollTag &lead, uint32_t span, const PollTag &next) {
    const ResolvedTag &a = lead.Tag;
    const ResolvedTag &b = next.Tag;
    if (a.Parsed.Tag.BitIndex != kNoBit || b.Parsed.Tag.BitIndex != kNoBit) {
        return false;
    }
    int32_t gap = 0;
    if (s.Conn.MergeCheck(&a.Parsed.Tag, span, &b.Parsed.Tag, s.Map->MaxSpacing, &gap) != 1) {
        return false;
    }
    const uint32_t delta = b.Parsed.Tag.RegNo - a.Parsed.Tag.RegNo;
    return SameTarget(a.Addr, b.Addr) && MbAddrOffset(b.Addr) == MbAddrOffset(a.Addr) + delta * AddressStep(a);
}

void SizeBlock(const std::vector<PollTag> &tags, PollBlock *block) {
    const ResolvedTag &lead = tags[block->Lead].Tag;
    int32_t n = static_cast<int32_t>(block->SpanTags) * ValuesPerTag(lead);
    if (IsBitInRegister(lead.Addr)) {
        n = HostValuesForItems(lead, tags[block->Lead].Shape, lead.Count);
    }
    if (MbAddrByte(lead.Addr, MBADDR_AREATYPE) == kPairedAreaType && n % 2 != 0) {
        ++n; // an odd count there is acknowledged without a transfer
    }
    block->Values.assign(static_cast<size_t>(n), 0);
}

bool TagLess(const PollTag &x, const PollTag &y) {
    const TagAddr &a = x.Tag.Parsed.Tag;
    const TagAddr &b = y.Tag.Parsed.Tag;
    if (a.Station != b.Station)
        return a.Station < b.Station;
    const int name = std::memcmp(a.RegName, b.RegName, sizeof a.RegName);
    if (name != 0)
        return name < 0;
    if (a.DataType != b.DataType)
        return a.DataType < b.DataType;
    return a.RegNo < b.RegNo;
}

std::vector<PollBlock> GroupBlocks(const Session &s, std::vector<PollTag> *tags) {
    std::vector<size_t> order(tags->size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return TagLess((*tags)[x], (*tags)[y]); });
    std::vector<PollBlock> blocks;
    for (size_t i : order) {
        PollTag &t = (*tags)[i];
        const uint32_t span = t.Span;
        if (!blocks.empty() && CanJoin(s, (*tags)[blocks.back().Lead], blocks.back().SpanTags, t)) {
            PollBlock &b = blocks.back();
            const uint32_t from = t.Tag.Parsed.Tag.RegNo - (*tags)[b.Lead].Tag.Parsed.Tag.RegNo;
            b.SpanTags = std::max(b.SpanTags, from + span);
            t.Block = blocks.size() - 1;
            t.First = static_cast<int32_t>(from) * ValuesPerTag(t.Tag);
            continue;
        }
        PollBlock b;
        b.Lead = i;
        b.SpanTags = span;
        blocks.push_back(b);
        t.Block = blocks.size() - 1;
        t.First = 0;
    }
    for (PollBlock &b : blocks) {
        SizeBlock(*tags, &b);
    }
    return blocks;
}

bool ReadBlock(Session *s, const std::vector<PollTag> &tags, PollBlock *b) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = s->Port.Requests;
    const uint64_t bytesBefore = s->Port.BytesReceived;
    const bool ok = ConnectionTransfer(&s->Conn, tags[b->Lead].Tag.Addr, PLC_READ, b->Values.data(),
                                       static_cast<int32_t>(b->Values.size())) == 1;
    b->LastMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    b->TotalMs += b->LastMs;
    b->Requests += s->Port.Requests - before;
    b->Failures += ok ? 0 : 1;
    b->LastOk = ok;
    if (ok) {
        b->EverOk = true;
        b->LastOkAt = PollClock::now();
        b->Reason.clear();
    } else {
        b->Reason = DescribeFailure(*s, tags[b->Lead].Tag, PLC_READ, before, bytesBefore);
    }
    return ok;
}

} // namespace

int RunPoll(Session *s) {
    std::vector<PollTag> tags;
    std::string error;
    if (!ReadTagFile(s, s->Opts.Args[0], &tags, &error)) {
        return Complain(error, kExitUsage);
    }
    std::vector<PollBlock> blocks = GroupBlocks(*s, &tags);
    PollOutput output;
    if (!PollOutputOpen(*s, tags, &output, &error)) {
        return Complain(error, kExitUsage);
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    bool anyFailure = false;
    auto next = std::chrono::steady_clock::now();
    int64_t rounds = 0;
    for (int64_t round = 1; gStop == 0 && (s->Opts.Loops == 0 || round <= s->Opts.Loops); ++round) {
        PollRound r;
        r.Number = round;
        r.At = PollClock::now();
        r.Time = IsoTimeNow();
        for (PollBlock &b : blocks) {
            anyFailure = !ReadBlock(s, tags, &b) || anyFailure;
        }
        rounds = round;
        PollOutputRound(*s, tags, blocks, r, &output);
        next += std::chrono::milliseconds(s->Opts.IntervalMs);
        if (s->Opts.Loops != 0 && round == s->Opts.Loops) {
            break;
        }
        while (gStop == 0 && std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
    }
    PollOutputEnd(*s, tags, blocks, rounds, gStop != 0, &output);
    if (anyFailure) {
        return Complain("poll: some block reads failed (see the failures column)", kExitFailed);
    }
    return kExitOk;
}

} // namespace host
