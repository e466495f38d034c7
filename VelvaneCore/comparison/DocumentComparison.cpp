#include "VelvaneCore/comparison/DocumentComparison.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

struct Match {
    int64_t a = 0;
    int64_t b = 0;
};

// Keys are NFC texts; equal keys get equal numbers so the alignment compares integers.
std::vector<int64_t> lineKeys(const std::vector<ComparisonUnit>& units, std::unordered_map<std::string, int64_t>& ids) {
    std::vector<int64_t> keys;
    keys.reserve(units.size());
    for (const auto& u : units) {
        auto [it, inserted] = ids.emplace(unicode::nfc(u.text), static_cast<int64_t>(ids.size()));
        keys.push_back(it->second);
    }
    return keys;
}

class Aligner {
public:
    Aligner(const std::vector<int64_t>& a, const std::vector<int64_t>& b, int64_t budget,
            const ComparisonCheckpoint& checkpoint)
        : a_(a), b_(b), budget_(budget), check_(checkpoint) {}

    void align(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd, int depth) {
        check();
        while (aStart < aEnd && bStart < bEnd && a_[aStart] == b_[bStart]) {
            check();
            matches_.push_back({aStart++, bStart++});
        }
        std::vector<Match> tail;
        while (aStart < aEnd && bStart < bEnd && a_[aEnd - 1] == b_[bEnd - 1]) {
            check();
            tail.push_back({--aEnd, --bEnd});
        }
        if (aStart < aEnd && bStart < bEnd) {
            std::vector<Match> anchors = depth < DocumentComparison::maximumDepth
                                             ? findAnchors(aStart, aEnd, bStart, bEnd)
                                             : std::vector<Match>{};
            if (!anchors.empty()) {
                for (const auto& anchor : anchors) {
                    align(aStart, anchor.a, bStart, anchor.b, depth + 1);
                    matches_.push_back(anchor);
                    aStart = anchor.a + 1;
                    bStart = anchor.b + 1;
                }
                align(aStart, aEnd, bStart, bEnd, depth + 1);
            } else {
                table(aStart, aEnd, bStart, bEnd);
            }
        }
        matches_.insert(matches_.end(), tail.rbegin(), tail.rend());
    }

    std::vector<Match>& matches() { return matches_; }
    const std::set<std::pair<int64_t, int64_t>>& coarseStarts() const { return coarse_; }
    void check() const {
        if (check_) check_();
    }

private:
    std::vector<Match> findAnchors(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
        std::unordered_map<int64_t, int64_t> aMap, bMap;
        for (int64_t i = aStart; i < aEnd; ++i) {
            check();
            auto [it, inserted] = aMap.emplace(a_[i], i);
            if (!inserted) it->second = -1;
        }
        for (int64_t j = bStart; j < bEnd; ++j) {
            check();
            auto [it, inserted] = bMap.emplace(b_[j], j);
            if (!inserted) it->second = -1;
        }
        std::vector<Match> candidates;
        for (int64_t k = aStart; k < aEnd; ++k) {
            if (aMap[a_[k]] != k) continue;
            auto it = bMap.find(a_[k]);
            if (it != bMap.end() && it->second >= 0) candidates.push_back({k, it->second});
        }
        // Patience sorting: piles hold candidate positions; the top of each pile is its last.
        std::vector<int64_t> tops;
        std::vector<int64_t> predecessor(candidates.size(), -1);
        for (size_t c = 0; c < candidates.size(); ++c) {
            check();
            int64_t key = candidates[c].b;
            auto it = std::lower_bound(tops.begin(), tops.end(), key,
                                       [&](int64_t top, int64_t k) { return candidates[top].b < k; });
            size_t pile = static_cast<size_t>(it - tops.begin());
            if (pile > 0) predecessor[c] = tops[pile - 1];
            if (pile == tops.size())
                tops.push_back(static_cast<int64_t>(c));
            else
                tops[pile] = static_cast<int64_t>(c);
        }
        std::vector<Match> anchors;
        for (int64_t c = tops.empty() ? -1 : tops.back(); c >= 0; c = predecessor[c]) anchors.push_back(candidates[c]);
        std::reverse(anchors.begin(), anchors.end());
        return anchors;
    }

    void table(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
        int64_t n = aEnd - aStart, m = bEnd - bStart;
        int64_t cells = (n + 1) * (m + 1);
        if (budget_ < cells) {
            coarse_.insert({aStart, bStart});
            return;
        }
        budget_ -= cells;
        std::vector<int32_t> t(static_cast<size_t>(cells), 0);
        auto at = [&](int64_t r, int64_t c) -> int32_t& { return t[static_cast<size_t>(r * (m + 1) + c)]; };
        for (int64_t r = n - 1; r >= 0; --r) {
            check();
            for (int64_t c = m - 1; c >= 0; --c)
                at(r, c) = a_[aStart + r] == b_[bStart + c] ? at(r + 1, c + 1) + 1 : std::max(at(r + 1, c), at(r, c + 1));
        }
        int64_t r = 0, c = 0;
        while (r < n && c < m) {
            check();
            if (a_[aStart + r] == b_[bStart + c]) {
                matches_.push_back({aStart + r, bStart + c});
                ++r;
                ++c;
            } else if (at(r + 1, c) >= at(r, c + 1)) {
                ++r;
            } else {
                ++c;
            }
        }
    }

    const std::vector<int64_t>& a_;
    const std::vector<int64_t>& b_;
    int64_t budget_;
    const ComparisonCheckpoint& check_;
    std::vector<Match> matches_;
    std::set<std::pair<int64_t, int64_t>> coarse_;
};

std::vector<ComparisonUnit> slice(const std::vector<ComparisonUnit>& units, int64_t from, int64_t to) {
    return {units.begin() + from, units.begin() + to};
}

}  // namespace

DocumentComparisonResult DocumentComparison::compare(const ComparisonDocument& before, const ComparisonDocument& after,
                                                     int64_t operationLimit, std::stop_token stop) {
    return compare(before, after, operationLimit, cancellationCheckpoint(stop));
}

DocumentComparisonResult DocumentComparison::compare(const ComparisonDocument& before, const ComparisonDocument& after,
                                                     int64_t operationLimit, const ComparisonCheckpoint& checkpoint) {
    before.validate(checkpoint);
    after.validate(checkpoint);
    if (operationLimit < 0 || operationLimit > maximumOperationLimit)
        throw RedactError(comparisonmessages::limitInvalid);

    std::unordered_map<std::string, int64_t> ids;
    std::vector<int64_t> aKeys = lineKeys(before.units, ids);
    std::vector<int64_t> bKeys = lineKeys(after.units, ids);
    int64_t n = static_cast<int64_t>(aKeys.size()), m = static_cast<int64_t>(bKeys.size());

    Aligner aligner(aKeys, bKeys, operationLimit, checkpoint);
    aligner.align(0, n, 0, m, 0);
    auto& matches = aligner.matches();
    matches.push_back({n, m});

    DocumentComparisonResult result;
    result.beforeFingerprint = before.fingerprint;
    result.afterFingerprint = after.fingerprint;
    result.beforePages = before.pages;
    result.afterPages = after.pages;
    result.beforePagesWithoutText = before.pagesWithoutText();
    result.afterPagesWithoutText = after.pagesWithoutText();
    int64_t ca = 0, cb = 0;
    for (const auto& match : matches) {
        aligner.check();
        if (match.a > ca || match.b > cb) {
            ComparisonDifference d;
            d.id = "difference-" + std::to_string(result.differences.size() + 1);
            d.kind = ca == match.a ? "inserted" : cb == match.b ? "deleted" : "changed";
            d.beforeStart = ca;
            d.afterStart = cb;
            d.before = slice(before.units, ca, match.a);
            d.after = slice(after.units, cb, match.b);
            d.coarse = aligner.coarseStarts().count({ca, cb}) > 0;
            result.differences.push_back(std::move(d));
        }
        ca = match.a + 1;
        cb = match.b + 1;
    }
    return result;
}

}  // namespace velvane::core
