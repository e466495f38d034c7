#pragma once
// Saves the reading state of one open comparison in the order the window issued it: the first
// stored save creates the session, later ones update it, and a save older than the last stored
// one is dropped. One request at a time.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "VelvaneCore/comparison/ComparisonSessionStore.h"

namespace velvane::core {

struct ComparisonReadingState {
    std::optional<std::vector<VisualPageDifference>> pairedPages;
    std::optional<int64_t> selectedIndex;
    std::optional<int64_t> beforePage;
    std::optional<int64_t> afterPage;

    static ComparisonReadingState from(const ComparisonNavigation& navigation);
    static ComparisonReadingState from(const VisualComparisonNavigation& navigation);
};

class ComparisonSessionWriter {
public:
    ComparisonSessionWriter(ComparisonSessionStore store, ComparisonSession record, ComparisonSource before,
                            ComparisonSource after, bool exists);

    // Throws "比較保存順序無效。" for a negative sequence, or the store's error; the writer's
    // state is unchanged on any failure.
    ComparisonSession save(const ComparisonReadingState& state, int64_t sequence,
                           const ComparisonCheckpoint& checkpoint = {});

    ComparisonSession record() const;
    bool exists() const;
    int64_t lastSequence() const;

private:
    mutable std::mutex mutex_;
    ComparisonSessionStore store_;
    ComparisonSession record_;
    ComparisonSource before_;
    ComparisonSource after_;
    bool exists_;
    int64_t lastSequence_ = -1;
};

}  // namespace velvane::core
