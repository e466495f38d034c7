#include "VelvaneCore/detection/QwenBatchRetry.h"

#include <cmath>
#include <optional>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

const std::string& QwenValidationError::description() const {
    static const std::string messages[] = {"Qwen 回傳格式無法驗證。", "Qwen 標記無法對應原文。",
                                           "加強檢查未通過控制值驗證。", "Qwen 分批校正已達重試上限。",
                                           "本批個資辨識已達時間上限，需人工確認。"};
    return messages[int(case_)];
}

namespace QwenBatchRetry {

namespace {
constexpr int64_t longRegionCharacters = 240;
constexpr int64_t halfOverlap = 32;

class Run {
public:
    Run(double deadline, int64_t attempts, bool collecting, const SplitNotice& onSplit, const Operation& operation,
        std::stop_token stop, Clock clock)
        : deadline_(deadline), remaining_(attempts), collecting_(collecting), onSplit_(onSplit),
          operation_(operation), stop_(std::move(stop)), clock_(std::move(clock)) {}

    std::vector<Mask> step(const std::vector<TextRegion>& batch) {
        checkCancelled();
        if (batch.empty()) return {};
        if (!(clock_() < deadline_)) return fail(batch, QwenValidationError::Case::timeLimit);
        if (remaining_ <= 0) return fail(batch, QwenValidationError::Case::retryLimit);
        --remaining_;
        std::optional<QwenValidationError> failure;
        try {
            return operation_(batch);
        } catch (const QwenValidationError& error) {
            failure = error;
        }
        checkCancelled();
        if (failure->errorCase() == QwenValidationError::Case::timeLimit) return fail(batch, failure->errorCase());
        std::vector<TextRegion> first, second;
        if (batch.size() == 1) {
            const TextRegion& region = batch.front();
            const auto ranges = unicode::graphemeRanges(region.text);
            const auto n = int64_t(ranges.size());
            if (n <= longRegionCharacters) return fail(batch, failure->errorCase());
            const int64_t h = n / 2;
            first.push_back(region.subregion(region.id + "-a", span(ranges, 0, h + halfOverlap)));
            second.push_back(region.subregion(region.id + "-b", span(ranges, h - halfOverlap, n)));
        } else {
            const size_t half = batch.size() / 2;
            first.assign(batch.begin(), batch.begin() + long(half));
            second.assign(batch.begin() + long(half), batch.end());
        }
        if (onSplit_) onSplit_(int64_t(batch.size()));
        std::vector<Mask> masks = step(first);
        std::vector<Mask> more = step(second);
        masks.insert(masks.end(), more.begin(), more.end());
        return masks;
    }

    std::vector<AnalysisIssue> issues;

private:
    // The UTF-16 range of characters [from, to).
    static TextRange span(const std::vector<TextRange>& characters, int64_t from, int64_t to) {
        const int64_t start = characters[size_t(from)].location;
        return TextRange{start, characters[size_t(to - 1)].end() - start};
    }

    void checkCancelled() const {
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    std::vector<Mask> fail(const std::vector<TextRegion>& batch, QwenValidationError::Case c) {
        if (!collecting_) throw QwenValidationError(c);
        const std::string reason = QwenValidationError(c).description();
        for (const auto& region : batch)
            issues.push_back(AnalysisIssue::fromRegion(AnalysisIssue::Kind::processingFailure, region, reason));
        return {};
    }

    double deadline_;
    int64_t remaining_;
    bool collecting_;
    const SplitNotice& onSplit_;
    const Operation& operation_;
    std::stop_token stop_;
    Clock clock_;
};

Clock clockOrDefault(const Clock& clock) {
    return clock ? clock : Clock([] { return clock::uptimeSeconds(); });
}
}  // namespace

Result runCollectingIssues(const std::vector<TextRegion>& regions, int64_t maxAttempts, double timeBudget,
                           const SplitNotice& onSplit, const Operation& operation, std::stop_token stop,
                           const Clock& clock) {
    const Clock now = clockOrDefault(clock);
    const double budget = std::isnan(timeBudget) || timeBudget < 0 ? 0 : timeBudget;
    Run run(now() + budget, maxAttempts, true, onSplit, operation, std::move(stop), now);
    Result result;
    result.masks = run.step(regions);
    result.issues = std::move(run.issues);
    return result;
}

std::vector<Mask> run(const std::vector<TextRegion>& regions, int64_t maxAttempts, const SplitNotice& onSplit,
                      const Operation& operation, std::stop_token stop, const Clock& clock) {
    const Clock now = clockOrDefault(clock);
    Run run(now() + 180.0, maxAttempts, false, onSplit, operation, std::move(stop), now);
    return run.step(regions);
}

}  // namespace QwenBatchRetry
}  // namespace velvane::core
