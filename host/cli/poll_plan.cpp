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

} // namespace

// Least time for the items before each index, over the run that ends there
// (items i..j, read in as many requests as the driver cuts them into).
std::vector<size_t> PlanWireRuns(const std::vector<PlanItem> &items, const PlanLine &line, const WireModel &model) {
    const size_t n = items.size();
    std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    const BlockTimes times(model, line);
    for (size_t j = 0; j < n; ++j) {
        uint32_t end = 0;
        for (size_t i = j + 1; i-- > 0;) {
            end = std::max(end, items[i].Start + items[i].Span);
            const uint32_t count = end - items[i].Start;
            if (i != j && count > kLongestRunRequests * static_cast<uint32_t>(std::max(line.Limit, 1)))
                break; // starting further back only makes the run longer
            const double us = best[i] + times.Of(count);
            if (us < best[j + 1]) {
                best[j + 1] = us;
                from[j + 1] = i;
            }
        }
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
