#pragma once
// Masking every occurrence of a typed text in one step. The plan layer works on values in memory:
// a search of the analysed pages' regions gives hits already turned into masks, with a signature
// of the exact state it was made from; applying re-checks that signature, rebuilds the plan and
// adds (or turns back on) the masks of the ticked hits. The document layer loads and verifies the
// saved state under the document's work lease and commits the changed review as one undo step.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

class DocumentWorkLease;
class AnalysisProgressStore;

struct KeywordRedactionHit {
    std::string id;  // "page:offset"
    int64_t page = 0;
    int64_t offset = 0;  // UTF-16 units in the page text
    int64_t length = 0;
    std::string context;
    std::vector<Mask> masks;
    std::optional<std::string> problem;
    bool estimated = false;
    bool previouslyKept = false;

    bool isApplicable() const { return !problem && !masks.empty(); }
    DocumentSearchHit searchHit() const;
};

struct KeywordRedactionPlan {
    std::string query;
    PIIKind kind = PIIKind::name;
    std::string signature;
    std::vector<KeywordRedactionHit> hits;
    bool truncated = false;

    DocumentSearchResult searchResult() const;
};

struct KeywordRedactionSession {
    DocumentJob job;
    KeywordRedactionPlan plan;
};

struct KeywordRedactionApplied {
    SavedDocumentReview saved;
    int64_t count = 0;
};

namespace KeywordRedaction {

inline constexpr const char* reasonPrefix = "人工關鍵字遮蔽";
inline constexpr int64_t hitLimit = 1'000;

// Throws RedactError for a bad query, OperationCancelled when stopped between pages.
KeywordRedactionPlan plan(const std::vector<TextRegion>& regions, const std::string& query, PIIKind kind,
                          const DocumentReview& review, const std::set<int64_t>& removedPages,
                          std::stop_token stop = {});
// Applies every ticked hit or nothing; returns the number applied.
int64_t apply(const KeywordRedactionPlan& plan, const std::set<std::string>& selected,
              const std::vector<TextRegion>& regions, DocumentReview& review, const std::set<int64_t>& removedPages,
              std::stop_token stop = {});
// Every non-blank character of the piece lies inside one character box; else TextGeometryError.
void verifyCharacters(const TextRegion& region, TextRange range);
// SHA-256 of the sorted-key snapshot of what the plan was made from.
std::string signature(const std::vector<TextRegion>& regions, const DocumentReview& review,
                      const std::set<int64_t>& removedPages, const std::string& query, PIIKind kind);

}  // namespace KeywordRedaction

namespace KeywordRedactionDocument {

struct Loaded {
    SavedDocumentReview saved;
    std::vector<TextRegion> regions;
};

AnalysisProgressStore progressStore(const std::filesystem::path& directory,
                                    const std::shared_ptr<DocumentWorkLease>& lease);
Loaded loadVerified(const DocumentJob& job, const std::optional<DocumentReview>& review,
                    const std::filesystem::path& directory, const std::shared_ptr<DocumentWorkLease>& lease,
                    std::stop_token stop = {});
KeywordRedactionApplied commit(const DocumentJob& job, const SavedDocumentReview& saved, const DocumentReview& review,
                               int64_t count, const std::string& title, const std::filesystem::path& directory,
                               const std::shared_ptr<DocumentWorkLease>& lease, std::stop_token stop = {});
KeywordRedactionSession search(const std::string& query, PIIKind kind, const DocumentJob& job,
                               const std::optional<DocumentReview>& review, const std::filesystem::path& directory,
                               std::stop_token stop = {});
KeywordRedactionApplied apply(const KeywordRedactionSession& session, const std::set<std::string>& selected,
                              const std::filesystem::path& directory, std::stop_token stop = {});
}  // namespace KeywordRedactionDocument

}  // namespace velvane::core
