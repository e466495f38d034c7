#pragma once
// The export proof binds an output to the human decisions and the page arrangement it was made
// from: the review signature alone, or "pdf-arrangement-v1:" and the SHA-256 of the canonical
// JSON of {plan, review, revision} for a PDF whose arrangement is not the default one. Computing
// it again and comparing tells whether either changed since. Also counts the hand-off status.
// Holds no state and writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "VelvaneCore/analysis-state/AgentHandoffStatus.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"

namespace velvane::core {

struct DocumentJob;
struct SavedDocumentReview;
struct ReviewGroup;

namespace DocumentExportProof {

inline constexpr const char* arrangementPrefix = "pdf-arrangement-v1:";

// The record digested for an arranged PDF.
struct Proof {
    std::string review;
    int64_t revision = 0;
    PDFPageArrangement plan;
    // Keys plan, review, revision; the plan in its own JSON form.
    nlohmann::json toJSON() const;
    // The exact bytes that are digested.
    std::string canonicalJSON() const;
};

// Counts over the pages pasted into a PDF.
struct CopiedStatus {
    int64_t units = 0;
    int64_t retained = 0;
    int64_t analyzed = 0;
    int64_t reviewed = 0;
    int64_t pendingIssues = 0;
    int64_t pendingIdentities = 0;
    int64_t candidateCount = 0;
    std::set<std::string> tokens;
    bool operator==(const CopiedStatus&) const = default;
};

std::string signature(const DocumentJob& job, const SavedDocumentReview& review, const PageArrangementStore& store);
// Throws "頁面安排或人工決定已變更，請重新匯出最新副本。" when the proof is no longer the given one.
void verify(const std::string& recorded, const DocumentJob& job, const SavedDocumentReview& review,
            const PageArrangementStore& store);
AgentHandoffStatus copiedStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                const PageArrangementStore& store);
CopiedStatus countCopiedPages(const std::optional<PDFPageArrangement>& plan, const std::filesystem::path& root);
bool needsIdentityConfirmation(const ReviewGroup& group, const SavedDocumentReview& review);

}  // namespace DocumentExportProof
}  // namespace velvane::core
