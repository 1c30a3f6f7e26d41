// Names and words of the checker's messages: ordinals, quotes and the
// nearest known keyword for a misspelt one.
#include <algorithm>
#include <cctype>

#include "check/check_internal.h"

namespace host {
namespace check {
namespace {

// A suggestion must be closer than this share of the keyword's length, so a
// short keyword is not offered for an unrelated name.
constexpr size_t kSuggestionDivisor = 3;

// The cast matters because tolower takes an int that must be EOF or fit an unsigned char, and a
// byte above 0x7F may be negative as a plain char.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The sizes are compared first because std::equal walks the length of a and would run past the end
// of a shorter b.
bool EqualIgnoringCase(const std::string &a, const char *b) {
    const std::string other = b;
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

} // namespace

// Report must be set before the first call. Each message takes its type and ForType from the sink,
// so callers give only the place and the words.
void Sink::Add(CheckSeverity severity, const char *code, const std::string &where, const std::string &text) const {
    CheckMessage m;
    m.Severity = severity;
    m.Code = code;
    m.PlcType = PlcType;
    m.ForType = ForType;
    m.Where = where;
    m.Text = text;
    Report->Messages.push_back(std::move(m));
}

std::string Ordinal(int n) {
    const int lastTwo = n % 100;
    const char *suffix = "th";
    // The last two digits decide first, so 111 (lastTwo 11) keeps "th" while 121 (lastTwo 21) goes
    // on to its last digit and gets "st".
    if (lastTwo < 11 || lastTwo > 13) {
        switch (n % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(n) + suffix;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

int EditDistance(const std::string &a, const std::string &b) {
    const size_t width = b.size() + 1;
    // Cell (i, j) holds the cost of turning the first i characters of a into the first j of b, row
    // after row in one vector. The extra row and column stand for an empty text, whose distance is
    // the other's length.
    std::vector<int> d((a.size() + 1) * width);
    auto at = [&](size_t i, size_t j) -> int & { return d[i * width + j]; };
    for (size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = static_cast<int>(i);
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = static_cast<int>(j);
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const int change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            // Two neighbours typed the wrong way round count as one slip.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1])) {
                // The swap builds on the cell before both pairs, hence the i > 1 and j > 1 guard.
                // "Rnage" against "Range" costs 1 here instead of 2 as two changes.
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

// A name that differs only in letter case returns at once in the candidate's own spelling.
// Otherwise the nearest candidate within its limit wins, or "" when none is near enough.
std::string SuggestName(const std::string &name, const std::vector<const char *> &candidates) {
    for (const char *c : candidates) {
        if (EqualIgnoringCase(name, c)) {
            return c;
        }
    }
    std::string best;
    int bestDistance = 0;
    for (const char *c : candidates) {
        const std::string candidate = c;
        // Five letters allow 5 / 3 = 1 slip and eight allow 2; the lower bound of 1 keeps one- and
        // two-letter keywords from demanding an exact match.
        const int limit = static_cast<int>(std::max<size_t>(1, candidate.size() / kSuggestionDivisor));
        const int d = EditDistance(name, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the list
        // counts.
        if (d <= limit && (best.empty() || d < bestDistance)) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

std::string DidYouMean(const std::string &name, const std::vector<const char *> &candidates) {
    const std::string s = SuggestName(name, candidates);
    return s.empty() ? "" : "; did you mean " + Quoted(s) + "?";
}

} // namespace check
} // namespace host
