#include "cli/poll_plan.h"

#include <algorithm>
#include <limits>

namespace host {
namespace {

// The values from the run's first item to the furthest end of its items.
uint32_t RunCount(const std::vector<PlanItem> &items, size_t first, size_t last) {
    uint32_t end = 0;
    for (size_t i = first; i <= last; ++i)
        end = std::max(end, items[i].Start + items[i].Span);
    return end - items[first].Start;
}

} // namespace

// Runs longer than this many requests are not tried: cutting such a run
// where a request ends anyway costs nothing, so a shorter run does as well.
constexpr uint32_t kLongestRunRequests = 64;

namespace {

// BlockWireUs from tables, the same sums added in the same order (the full
// pieces, then the rest), so that a plan compares the very same numbers:
// the plan asks it once for every pair of items in reach.
class BlockTimes {
public:
    BlockTimes(const WireModel &model, const PlanLine &line)
        : model_(model), line_(line), limit_(static_cast<uint32_t>(std::max(line.Limit, 1))),
          full_(kLongestRunRequests + 2, 0), rest_(limit_, 0) {
        const double piece = RequestWireUs(model, line.Bits, static_cast<int32_t>(limit_));
        for (size_t k = 1; k < full_.size(); ++k)
            full_[k] = full_[k - 1] + piece;
        for (uint32_t r = 1; r < limit_; ++r)
            rest_[r] = RequestWireUs(model, line.Bits, static_cast<int32_t>(r));
    }
    double Of(uint32_t count) const {
        const uint32_t pieces = count / limit_;
        const uint32_t rest = count % limit_;
        if (pieces >= full_.size())
            return BlockWireUs(model_, line_, count);
        return rest == 0 ? full_[pieces] : full_[pieces] + rest_[rest];
    }

private:
    WireModel model_;
    PlanLine line_;
    uint32_t limit_;
    std::vector<double> full_; // k full pieces
    std::vector<double> rest_; // one piece of r values
};

// The first index in [first, next) where `before` turns false (it holds on
// a prefix), searched back from `next` in doubling steps, then by halves:
// what the plan looks for lies near where it looked last, so a search costs
// the log of that distance, not of the line.
template <class Before> size_t FirstNotBefore(size_t first, size_t next, Before before) {
    size_t hi = next; // every index from hi on is not before
    for (size_t step = 1; hi > first; step *= 2) {
        const size_t probe = hi - std::min(step, hi - first);
        if (before(probe)) {
            first = probe + 1;
            break;
        }
        hi = probe;
    }
    while (first < hi) {
        const size_t mid = first + (hi - first) / 2;
        if (before(mid))
            first = mid + 1;
        else
            hi = mid;
    }
    return first;
}

// The same, searched out from `hint` (where the answer was for the item
// before): the suffixes of an item and of the next one end near each other.
template <class Before> size_t FirstNotBeforeNear(size_t first, size_t next, size_t hint, Before before) {
    hint = std::min(std::max(hint, first), next);
    if (hint == next || !before(hint))
        return FirstNotBefore(first, hint, before);
    size_t lo = hint + 1; // every index below lo is before
    for (size_t step = 1; lo < next; step *= 2) {
        const size_t probe = std::min(lo + step - 1, next - 1);
        if (!before(probe))
            return FirstNotBefore(lo, probe, before);
        lo = probe + 1;
    }
    return next;
}

} // namespace

// Least time for the items before each index, over the run that ends there
// (items i..j, read in as many requests as the driver cuts them into). Each
// item asks at most one query for each number of requests a run can take
// (64), however many starts are in reach, and gets the least time of all
// those starts:
// best[i] is the least time of the items before i; the run i..j reads
// c = E_ij - S_i values, from its first start S_i to the furthest end E_ij
// of its items, at most 64 requests of L (one item alone may take more). A
// request of r values takes O + step * u(r) (RequestWireUs is linear in the
// data bytes): u(r) = r registers, or ceil(r/8) bytes of bits.
//  1. Ends. Let p be the last item before j that ends beyond E_j. A start
//     i <= p has E_ij = E_ip: its run takes what the run i..p takes, and the
//     least of those (with the same starts in reach) was found at p. Every
//     start after p has E_ij = E_j =: E.
//  2. Requests. The starts after p whose run takes at most q requests are a
//     suffix of the items (S_i >= E - qL). On it,
//     best[i] + (q-1)P + O + step * u(E - (q-1)L - S_i) (P a full request)
//     is a start's time if it takes q requests and more than its time (by
//     (q-q')O at least) if it takes q' < q. So the least of it over the
//     suffix, over each q that starts a new range of items, is the least
//     time, and the start that gives it is a best one.
//  3. Units. With g values a unit (1 or 8) and X + g-1 = g*a + rho,
//     u(X - S) = a - floor(S/g) - [S mod g > rho]: the time on a suffix is a
//     key of the start, best[i] - step * (floor(S_i/g) + [S_i mod g > rho]),
//     plus a term of X and q. The least key on a suffix is the first entry
//     at or after the suffix in a stack of suffix minima (one for each rho).
// The plan's time is the exhaustive search's (compared in the unit tests).
// Where two plans take exactly the same time, their sums of rounded
// microseconds differ in the last bits and the search took whichever came
// out lower; this plan may take the other one.
std::vector<size_t> PlanWireRuns(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model) {
    const size_t n = items.size();
    const int64_t limit = std::max(line.Limit, 1);
    const int64_t unit = line.Bits ? 8 : 1; // values a unit of data
    const double fixedUs = RequestWireUs(model, line.Bits, 0);
    const double stepUs = RequestWireUs(model, line.Bits, static_cast<int32_t>(unit)) - fixedUs;
    const double fullUs = RequestWireUs(model, line.Bits, static_cast<int32_t>(limit));
    const BlockTimes times(model, line);
    std::vector<double> best(n + 1, 0);
    std::vector<size_t> from(n + 1, 0);
    // The least time over the starts in reach of the run that ends at j
    // (best[j + 1] but for a single item longer than 64 requests): point 1.
    std::vector<double> reachBest(n, 0);
    std::vector<size_t> reachFrom(n, 0);
    std::vector<uint32_t> reachCount(n, 0);
    struct Entry {
        size_t Index;
        double Key;
    };
    std::vector<std::vector<Entry>> minima(static_cast<size_t>(unit)); // point 3, one stack for each rho
    std::vector<size_t> edge(kLongestRunRequests + 1, 0); // where the suffix of q requests began, for the last item
    std::vector<size_t> looked(minima.size());            // where each stack was searched last, for this item
    std::vector<size_t> longer; // the items that end beyond every later one so far: p on top (point 1)
    const auto endOf = [&](size_t k) { return static_cast<int64_t>(items[k].Start) + items[k].Span; };
    for (size_t j = 0; j < n; ++j) {
        const int64_t sj = items[j].Start;
        for (int64_t rho = 0; rho < unit; ++rho) {
            const int64_t units = sj / unit + (sj % unit > rho ? 1 : 0); // whole units, rounded down
            const double key = best[j] - stepUs * static_cast<double>(units);
            std::vector<Entry> &stack = minima[static_cast<size_t>(rho)];
            while (!stack.empty() && stack.back().Key >= key)
                stack.pop_back();
            stack.push_back({j, key});
        }
        const int64_t e = endOf(j);
        while (!longer.empty() && endOf(longer.back()) <= e)
            longer.pop_back();
        const size_t first = longer.empty() ? 0 : longer.back() + 1;
        for (size_t rho = 0; rho < looked.size(); ++rho)
            looked[rho] = minima[rho].size();
        double us = std::numeric_limits<double>::infinity();
        size_t at = j;
        for (size_t next = j + 1; next > first;) {
            const int64_t q = std::max<int64_t>((e - items[next - 1].Start + limit - 1) / limit, 1);
            if (q > static_cast<int64_t>(kLongestRunRequests))
                break;
            const int64_t x = e - (q - 1) * limit;
            const size_t lo = FirstNotBeforeNear(first, next, edge[static_cast<size_t>(q)], [&](size_t k) {
                return static_cast<int64_t>(items[k].Start) < e - q * limit;
            });
            edge[static_cast<size_t>(q)] = lo;
            const size_t rho = static_cast<size_t>((x + unit - 1) % unit);
            const std::vector<Entry> &stack = minima[rho];
            looked[rho] = FirstNotBefore(0, looked[rho], [&](size_t k) { return stack[k].Index < lo; });
            const Entry &least = stack[looked[rho]];
            const int64_t units = (x + unit - 1) / unit; // a of point 3
            const double run =
                least.Key + static_cast<double>(q - 1) * fullUs + fixedUs + stepUs * static_cast<double>(units);
            if (run < us) {
                us = run;
                at = least.Index;
            }
            next = lo;
        }
        auto count = static_cast<uint32_t>(e - items[at].Start);
        if (!longer.empty() && reachBest[longer.back()] < us) {
            us = reachBest[longer.back()];
            at = reachFrom[longer.back()];
            count = reachCount[longer.back()];
        }
        // best[] adds the run's time as the exhaustive plan does, not the
        // key's sum, so that the keys' rounding does not build up.
        best[j + 1] = best[at] + times.Of(count);
        from[j + 1] = at;
        reachBest[j] = us < std::numeric_limits<double>::infinity() ? best[j + 1] : us;
        reachFrom[j] = at;
        reachCount[j] = count;
        longer.push_back(j);
    }
    std::vector<size_t> starts;
    for (size_t k = n; k > 0; k = from[k])
        starts.push_back(from[k]);
    std::reverse(starts.begin(), starts.end());
    return starts;
}

double RunsWireUs(const std::vector<PlanItem> &items, const std::vector<size_t> &runStarts, const PlanLine &line,
                  const WireModel &model) {
    double us = 0;
    for (size_t r = 0; r < runStarts.size(); ++r) {
        const size_t last = r + 1 < runStarts.size() ? runStarts[r + 1] - 1 : items.size() - 1;
        us += BlockWireUs(model, line, RunCount(items, runStarts[r], last));
    }
    return us;
}

} // namespace host
