#include "VelvaneCore/comparison/ComparisonSessionWriter.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

ComparisonReadingState ComparisonReadingState::from(const ComparisonNavigation& n) {
    return {std::nullopt, n.selectedIndex, n.beforePage, n.afterPage};
}

ComparisonReadingState ComparisonReadingState::from(const VisualComparisonNavigation& n) {
    return {n.pages, n.selectedIndex, n.beforePage, n.afterPage};
}

ComparisonSessionWriter::ComparisonSessionWriter(ComparisonSessionStore store, ComparisonSession record,
                                                 ComparisonSource before, ComparisonSource after, bool exists)
    : store_(std::move(store)),
      record_(std::move(record)),
      before_(std::move(before)),
      after_(std::move(after)),
      exists_(exists) {}

ComparisonSession ComparisonSessionWriter::save(const ComparisonReadingState& state, int64_t sequence,
                                                const ComparisonCheckpoint& checkpoint) {
    std::lock_guard lock(mutex_);
    if (sequence < 0) throw RedactError("比較保存順序無效。");
    if (sequence <= lastSequence_) return record_;
    ComparisonSession next = record_;
    next.pairedPages = state.pairedPages;
    next.selectedIndex = state.selectedIndex;
    next.beforePage = state.beforePage;
    next.afterPage = state.afterPage;
    ComparisonSession stored = exists_ ? store_.update(next, record_.revision, checkpoint)
                                       : store_.create(next, before_, after_, checkpoint);
    record_ = std::move(stored);
    exists_ = true;
    lastSequence_ = sequence;
    return record_;
}

ComparisonSession ComparisonSessionWriter::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

bool ComparisonSessionWriter::exists() const {
    std::lock_guard lock(mutex_);
    return exists_;
}

int64_t ComparisonSessionWriter::lastSequence() const {
    std::lock_guard lock(mutex_);
    return lastSequence_;
}

}  // namespace velvane::core
