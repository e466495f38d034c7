#pragma once
// Finishing a journaled new-document commit: the roll-forward of one document or of a split
// group, and the completion of a journal left behind by a crash. Every step can be repeated:
// each record must be in its before or after state, the new PDF is recognised by its
// fingerprint, nothing in place is written again, and the journal goes last.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/jobs/NewDocumentJournal.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core::initialization {

// Told each phase name as the commit passes it; it may throw to stop the commit there.
using PhaseHook = std::function<void(const std::string& phase)>;

// A record path relative to the data folder, checked ("新工作紀錄路徑無效。") and link-checked.
std::filesystem::path recordURL(std::string_view path, const std::filesystem::path& root);

// Reads, validates and rolls forward the pending journal under the documents' work locks.
// The caller holds the gate exclusively.
void recoverPending(const std::filesystem::path& root, const std::shared_ptr<DocumentWorkLease>& lease);

void rollForward(const Intent& intent, const std::filesystem::path& root, const PhaseHook& hook = {});
void rollForwardGroup(const GroupIntent& group, const std::filesystem::path& root, const PhaseHook& hook = {});

// Runs the body under the work locks of the sorted fingerprints from `index` on, one inside the
// other, reusing the caller's lease for the fingerprint it covers.
void withWorkLeases(const std::vector<std::string>& sortedFingerprints, size_t index,
                    const std::filesystem::path& root, const std::shared_ptr<DocumentWorkLease>& lease,
                    const std::function<void()>& body);

// Copies a file to a new name (create-only, 0600, no links followed) flushed to stable storage.
void copyFileFlushed(const std::filesystem::path& from, const std::filesystem::path& to);

// The staging names of a placement.
std::filesystem::path partialCopyURL(const std::filesystem::path& target, const UUID& id);
std::filesystem::path groupStagingURL(const std::filesystem::path& folder, const UUID& group);

}  // namespace velvane::core::initialization
