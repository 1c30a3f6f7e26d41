// mbhost poll TAGFILE: tags grouped into blocks (by wire time, poll_plan.h,
// or with the module's merge check), read round after round, with values and
// per-block statistics.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "check/check.h"
#include "mbrtu/tables.h"
#include "cli/poll.h"
#include "cli/poll_plan.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "module/whole_file.h"

namespace host {
namespace {

constexpr int64_t kMaxCount = 65535;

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

// The words of a line, split where a stream's >> splits them.
std::vector<std::string> WordsOf(const std::string &line) {
    constexpr const char *kSpace = " \t\n\v\f\r";
    std::vector<std::string> words;
    size_t start = line.find_first_not_of(kSpace);
    while (start != std::string::npos) {
        const size_t end = line.find_first_of(kSpace, start);
        words.push_back(line.substr(start, end - start));
        start = end == std::string::npos ? end : line.find_first_not_of(kSpace, end);
    }
    return words;
}

bool ReadTagFile(Session *s, const std::string &path, std::vector<PollTag> *tags, std::string *error) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        *error = "cannot read the tag file " + path;
        return false;
    }
    size_t lineStart = 0;
    for (int number = 1; lineStart < bytes.size(); ++number) {
        const size_t feed = std::min(bytes.find('\n', lineStart), bytes.size());
        const std::string line = bytes.substr(lineStart, feed - lineStart);
        lineStart = feed + 1;
        const std::vector<std::string> words = WordsOf(line.substr(0, line.find('#')));
        if (words.empty()) {
            continue;
        }
        const std::string &text = words[0];
        PollTag t;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!ResolveTag(s, text, &t.Tag, error) || RefuseBroadcastRead(t.Tag, error)) {
            *error = where + *error;
            return false;
        }
        int64_t n = 1;
        if (words.size() > 1 && !ParseInt(words[1], 1, kMaxCount, &n)) {
            *error = where + "COUNT must be a whole number from 1 to 65535, not '" + words[1] + "'";
            return false;
        }
        Options lineOpts = s->Opts;
        if (words.size() > 2 && !LineFormat(words[2], &lineOpts, error)) {
            *error = where + *error;
            return false;
        }
        if (words.size() > 3) {
            *error = where + "expected TAG [COUNT [FORMAT[:ORDER]]], found more: '" + words[3] + "'";
            return false;
        }
        t.Tag.Count = static_cast<int32_t>(n);
        if (!ShapeOf(t.Tag, lineOpts, &t.Shape, error)) {
            *error = where + *error;
            return false;
        }
        const std::string refusal = PlainRangeRefusal(t.Tag, t.Shape);
        if (!refusal.empty()) {
            *error = where + refusal;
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
    if (MovesInPairs(lead.Addr) && n % 2 != 0) {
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

// Appends the blocks of the tags at `order` (sorted) grouped with the
// module's merge check.
void GroupByMergeCheck(const Session &s, const std::vector<size_t> &order, std::vector<PollTag> *tags,
                       std::vector<PollBlock> *blocks) {
    const size_t firstBlock = blocks->size();
    for (size_t i : order) {
        PollTag &t = (*tags)[i];
        const uint32_t span = t.Span;
        if (blocks->size() > firstBlock && CanJoin(s, (*tags)[blocks->back().Lead], blocks->back().SpanTags, t)) {
            PollBlock &b = blocks->back();
            const uint32_t from = t.Tag.Parsed.Tag.RegNo - (*tags)[b.Lead].Tag.Parsed.Tag.RegNo;
            b.SpanTags = std::max(b.SpanTags, from + span);
            t.Block = blocks->size() - 1;
            t.First = static_cast<int32_t>(from) * ValuesPerTag(t.Tag);
            continue;
        }
        PollBlock b;
        b.Lead = i;
        b.SpanTags = span;
        blocks->push_back(b);
        t.Block = blocks->size() - 1;
        t.First = 0;
    }
}

// Tags the wire plan groups: whole registers and bits, one value per
// register number. Other kinds keep the merge check.
bool WirePlannable(const PollTag &t) {
    const uint8_t kind = MbAddrByte(t.Tag.Addr, MBADDR_KIND);
    return (kind == MBKIND_WORD || kind == MBKIND_BIT) && t.Tag.Parsed.Tag.BitIndex == kNoBit &&
           !IsBitInRegister(t.Tag.Addr) && !MovesInPairs(t.Tag.Addr) && ValuesPerTag(t.Tag) == 1;
}

// Tags of one line read as one run of addresses: the same target and name,
// and offsets that follow the register numbers.
bool SameLine(const PollTag &x, const PollTag &y) {
    const TagAddr &a = x.Tag.Parsed.Tag;
    const TagAddr &b = y.Tag.Parsed.Tag;
    const int64_t shiftA = static_cast<int64_t>(MbAddrOffset(x.Tag.Addr)) - a.RegNo;
    const int64_t shiftB = static_cast<int64_t>(MbAddrOffset(y.Tag.Addr)) - b.RegNo;
    return SameTarget(x.Tag.Addr, y.Tag.Addr) && a.Station == b.Station &&
           std::memcmp(a.RegName, b.RegName, sizeof a.RegName) == 0 && a.DataType == b.DataType && shiftA == shiftB;
}

// The line a block of this address is read on: bits or registers, and the
// values one request carries (kind 'X' ignores the map's block length).
PlanLine PollPlanLine(const Session &s, MbAddr addr) {
    const uint8_t kind = MbAddrByte(addr, MBADDR_KIND);
    PlanLine line;
    line.Bits = kind == MBKIND_BIT || kind == MBKIND_ALIGNED_BIT;
    line.Limit = kind == MBKIND_BIT ? MB_MAX_READ_BITS : std::min<int32_t>(s.Map->MaxReadLen, MB_MAX_READ_REGISTERS);
    line.Limit = std::max(line.Limit, 1);
    return line;
}

// Appends the blocks of the tags at `order` (sorted, all plannable) cut by
// wire time, line by line.
void GroupByWire(const Session &s, const std::vector<size_t> &order, std::vector<PollTag> *tags,
                 std::vector<PollBlock> *blocks) {
    const WireModel model = WireModelOf(s.Opts);
    for (size_t from = 0; from < order.size();) {
        size_t to = from + 1;
        while (to < order.size() && SameLine((*tags)[order[from]], (*tags)[order[to]]))
            ++to;
        std::vector<PlanItem> items;
        for (size_t k = from; k < to; ++k) {
            const PollTag &t = (*tags)[order[k]];
            items.push_back({t.Tag.Parsed.Tag.RegNo, t.Span});
        }
        const std::vector<size_t> runs = PlanWireRuns(items, PollPlanLine(s, (*tags)[order[from]].Tag.Addr), model);
        for (size_t r = 0; r < runs.size(); ++r) {
            const size_t last = r + 1 < runs.size() ? runs[r + 1] : to - from;
            PollBlock b;
            b.Lead = order[from + runs[r]];
            const uint32_t leadNo = (*tags)[b.Lead].Tag.Parsed.Tag.RegNo;
            for (size_t k = from + runs[r]; k < from + last; ++k) {
                PollTag &t = (*tags)[order[k]];
                const uint32_t at = t.Tag.Parsed.Tag.RegNo - leadNo;
                b.SpanTags = std::max(b.SpanTags, at + t.Span);
                t.Block = blocks->size();
                t.First = static_cast<int32_t>(at);
            }
            blocks->push_back(b);
        }
        from = to;
    }
}

std::vector<PollBlock> GroupBlocks(const Session &s, bool byModule, std::vector<PollTag> *tags) {
    std::vector<size_t> order(tags->size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return TagLess((*tags)[x], (*tags)[y]); });
    std::vector<size_t> byWire;
    std::vector<size_t> byMerge;
    for (size_t i : order) {
        (!byModule && WirePlannable((*tags)[i]) ? byWire : byMerge).push_back(i);
    }
    std::vector<PollBlock> blocks;
    GroupByMergeCheck(s, byMerge, tags, &blocks);
    GroupByWire(s, byWire, tags, &blocks);
    for (PollBlock &b : blocks) {
        SizeBlock(*tags, &b);
    }
    return blocks;
}

double PlanRoundUs(const Session &s, const std::vector<PollTag> &tags, const std::vector<PollBlock> &blocks,
                   size_t *requests) {
    const WireModel model = WireModelOf(s.Opts);
    double us = 0;
    *requests = 0;
    for (const PollBlock &b : blocks) {
        const PlanLine line = PollPlanLine(s, tags[b.Lead].Tag.Addr);
        const uint32_t n = static_cast<uint32_t>(b.Values.size());
        us += BlockWireUs(model, line, n);
        *requests += (n + static_cast<uint32_t>(line.Limit) - 1) / static_cast<uint32_t>(line.Limit);
    }
    return us;
}

// poll --dry-run: the blocks of a round, with the other plan's figures
// beside them.
int PrintPlan(const Session &s, std::vector<PollTag> tags, const std::vector<PollBlock> &blocks) {
    size_t requests = 0;
    const double us = PlanRoundUs(s, tags, blocks, &requests);
    const std::vector<PollBlock> otherBlocks = GroupBlocks(s, !s.Opts.PlanByModule, &tags);
    size_t otherRequests = 0;
    const double otherUs = PlanRoundUs(s, tags, otherBlocks, &otherRequests);
    const char *name = s.Opts.PlanByModule ? "module" : "wire";
    const char *otherName = s.Opts.PlanByModule ? "wire" : "module";
    std::printf(
        "plan %s at %d bit/s: %zu blocks, %zu requests, %.1f ms on the wire a round (plan %s: %zu requests, "
        "%.1f ms)\n",
        name, static_cast<int>(s.Opts.Baud), blocks.size(), requests, us / 1000, otherName, otherRequests,
        otherUs / 1000);
    std::printf("%-6s %-20s %7s %9s %9s\n", "block", "from", "values", "requests", "wire ms");
    const WireModel model = WireModelOf(s.Opts);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const PollBlock &b = blocks[i];
        const PlanLine line = PollPlanLine(s, tags[b.Lead].Tag.Addr);
        const uint32_t n = static_cast<uint32_t>(b.Values.size());
        std::printf("%-6zu %-20s %7u %9u %9.1f\n", i + 1, ItemLabel(tags[b.Lead].Tag, 0).c_str(), n,
                    (n + static_cast<uint32_t>(line.Limit) - 1) / static_cast<uint32_t>(line.Limit),
                    BlockWireUs(model, line, n) / 1000);
    }
    return kExitOk;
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

// The fixed schedule: round k starts at the start plus k intervals. A round
// that outlasts its interval (a stall, a slow line) misses the starts that
// passed meanwhile: they are skipped and counted, so that no rounds go out
// back to back to catch up (a burst on a shared bus, a cluster of CSV rows).
// An interval of 0 has no schedule: each round follows the last.
struct PollSchedule {
    std::chrono::steady_clock::time_point Next;
    std::chrono::milliseconds Interval{0};
    int64_t Skipped = 0;
};

// The start of the round after the one just made, counting the starts that
// passed while it ran.
void ScheduleNext(PollSchedule *schedule, std::chrono::steady_clock::time_point now) {
    if (schedule->Interval.count() == 0) {
        schedule->Next = now;
        return;
    }
    schedule->Next += schedule->Interval;
    if (schedule->Next <= now) {
        const int64_t missed = (now - schedule->Next) / schedule->Interval + 1;
        schedule->Next += missed * schedule->Interval;
        schedule->Skipped += missed;
    }
}

} // namespace

int RunPoll(Session *s) {
    std::vector<PollTag> tags;
    std::string error;
    if (!ReadTagFile(s, s->Opts.Args[0], &tags, &error)) {
        return Complain(error, kExitUsage);
    }
    std::vector<PollBlock> blocks = GroupBlocks(*s, s->Opts.PlanByModule, &tags);
    if (s->Opts.DryRun) {
        return PrintPlan(*s, tags, blocks);
    }
    PollOutput output;
    if (!PollOutputOpen(*s, tags, &output, &error)) {
        return Complain(error, output.Failure.empty() ? kExitUsage : kExitFailed); // refused, or a failed write
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    bool anyFailure = false;
    PollSchedule schedule{std::chrono::steady_clock::now(), std::chrono::milliseconds(s->Opts.IntervalMs), 0};
    int64_t rounds = 0;
    for (int64_t round = 1; gStop == 0 && (s->Opts.Loops == 0 || round <= s->Opts.Loops); ++round) {
        PollRound r;
        r.Number = round;
        r.At = PollClock::now();
        r.Time = IsoTimeNow();
        r.Skipped = schedule.Skipped;
        for (PollBlock &b : blocks) {
            anyFailure = !ReadBlock(s, tags, &b) || anyFailure;
        }
        rounds = round;
        if (!PollOutputRound(*s, tags, blocks, r, &output)) {
            break;
        }
        if (s->Opts.Loops != 0 && round == s->Opts.Loops) {
            break;
        }
        ScheduleNext(&schedule, std::chrono::steady_clock::now());
        while (gStop == 0 && std::chrono::steady_clock::now() < schedule.Next) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                schedule.Next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
    }
    PollOutputEnd(*s, tags, blocks, PollTotals{rounds, schedule.Skipped}, gStop != 0, &output);
    if (!output.Failure.empty()) {
        return Complain("poll: " + output.Failure, kExitFailed);
    }
    if (anyFailure) {
        return Complain("poll: some block reads failed (see the failures column)", kExitFailed);
    }
    return kExitOk;
}

} // namespace host
