#pragma once
// The saved human side of one document: the review record, the analysis issues, the pages the
// user confirmed or removed, and the undo history of mask edits. A plain value. A mask history
// is kept only while it still fits the rest of the value; every way of building one drops a
// history that does not fit and says so in maskHistoryWasDiscarded (never stored).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/records/MaskEditHistory.h"

namespace velvane::core {

struct SavedDocumentReview {
    AnalysisCheckpointKey key;
    DocumentReview review;
    std::vector<AnalysisIssue> issues;
    std::set<int64_t> reviewed;
    std::set<int64_t> removedPages;
    std::optional<MaskEditHistory> maskHistory;
    bool maskHistoryWasDiscarded = false;

    SavedDocumentReview() = default;
    SavedDocumentReview(AnalysisCheckpointKey key, DocumentReview review, std::vector<AnalysisIssue> issues,
                        std::set<int64_t> reviewed, std::set<int64_t> removedPages,
                        std::optional<MaskEditHistory> maskHistory, bool maskHistoryWasDiscarded = false);

    // Bound to another location of the same document; the history rule runs again.
    SavedDocumentReview relocated(const std::filesystem::path& source) const;
    // The review carries the given storage token; the history rule runs again.
    SavedDocumentReview withStorageToken(const UUID& token) const;

    // 64 lower-case hex digits over the review's state digest, its decision digest and the
    // history; equal revisions count as unchanged. Encoding failures pass on.
    std::string revision() const;
    // SHA-256 of the whole saved review as sorted-key JSON: equal texts, unchanged review.
    std::string signature() const;
    // The digest of everything a reversible output depends on: masks, case bindings of the
    // review groups, reviewed and removed pages, issues, inherited identity states and the
    // output switches. Sorted canonical JSON, so order in the lists does not matter.
    std::string decisionDigest() const;
    // Pages, not removed, with a pending issue that is not a page suggestion.
    std::set<int64_t> pendingIssuePages() const;

    // The envelope version its record is written with: 4 for an assembled document's review,
    // 3 with inherited identity states, else 2.
    int64_t envelopeVersion() const;

    nlohmann::json toJSON() const;
    // A broken or non-matching history is dropped and flagged, never an error.
    static SavedDocumentReview fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
