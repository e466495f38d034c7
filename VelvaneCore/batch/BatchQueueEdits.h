#pragma once
// The changes a queue goes through outside the runner's own steps: adding, moving, retrying,
// automatic export, the recovery after an interruption and the conversion marks. Pure edits of
// one snapshot, run by the queue store under its lock; a refusal throws before anything changes.
#include <set>
#include <vector>

#include "VelvaneCore/batch/BatchSnapshot.h"

namespace velvane::core::batchedits {

// Appends new documents, or re-points a queued one at its new place; the appended ids.
std::vector<UUID> addDocuments(BatchSnapshot& snapshot, const std::vector<BatchSource>& sources, double now);
void move(BatchSnapshot& snapshot, const std::set<UUID>& selection, BatchMove direction, double now);
void retry(BatchSnapshot& snapshot, const std::set<UUID>& selection, double now);
void setAutoExport(BatchSnapshot& snapshot, bool enabled, double now);
// Brings items left running or paused (in scope) back to a state a run can start from.
void resetInterrupted(BatchSnapshot& snapshot, double now);
void setConversion(BatchSnapshot& snapshot, const std::set<UUID>& selection, BatchConversion conversion, double now);
void cancelConversion(BatchSnapshot& snapshot, const std::set<UUID>& selection, double now);
// The worker's mark before it writes a converted copy; `item` is the item of its request.
void beginPublishing(BatchSnapshot& snapshot, const BatchItem& item, double now);

}  // namespace velvane::core::batchedits
