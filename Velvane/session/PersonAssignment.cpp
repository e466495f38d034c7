#include "Velvane/session/PersonAssignment.h"

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::app {

using core::RedactError;

namespace {

constexpr const char* listChanged = "人物清單已變更，請重新開啟。";
constexpr const char* notInCase = "請先將這份文件加入案件，再指定案件人物。";
constexpr const char* documentChanged = "文件已變更，請重新開啟清單。";
constexpr const char* savedElsewhere = "文件已在其他視窗修改，請重新開啟後指定。";
constexpr const char* reopenDocument = "請重新開啟文件以載入案件人物。";

}  // namespace

PersonAssignment::PersonAssignment(const core::AnalysisCheckpointKey& document, const core::DocumentReview& review,
                                   const core::ReviewGroup& group) {
    if (!review.storageToken || !review.pendingIdentityLabel(group.id)) throw RedactError(listChanged);
    core::ProjectStore::Ownership owning = core::ProjectStore().projectOwning(document.fingerprint);
    if (!owning.project || !review.projectID || owning.project->id != *review.projectID) throw RedactError(notInCase);
    id = group.id;
    project = *owning.project;
    signature = owning.contractSignature.value_or("");
    reviewToken = *review.storageToken;
    original = group.canonical;
    this->document = document;
}

core::SavedDocumentReview PersonAssignment::apply(const std::optional<core::UUID>& identity,
                                                  const core::AnalysisCheckpointKey& currentDocument,
                                                  const core::DocumentReview& currentReview) const {
    if (!currentDocument.matchesIgnoringSource(document)) throw RedactError(documentChanged);
    if (currentReview.storageToken != reviewToken) throw RedactError(documentChanged);
    std::optional<core::ReviewGroup> group;
    for (core::ReviewGroup& candidate : currentReview.groups())
        if (candidate.id == id) group = std::move(candidate);
    if (!group) throw RedactError(documentChanged);

    // Held for the rest of this call and released on every way out with the last reference.
    core::AnalysisProgressStore unleased;
    std::shared_ptr<core::DocumentWorkLease> lease =
        core::DocumentWorkLease::open(document.fingerprint, unleased.leaseRoot());
    core::AnalysisProgressStore store = unleased.withLease(lease);
    std::optional<core::SavedDocumentReview> saved =
        store.withReviewLock(document, [&] { return store.readReviewEnvelope(document); });
    std::optional<core::UUID> savedToken = saved ? saved->review.storageToken : std::nullopt;
    if (savedToken != reviewToken) throw RedactError(savedElsewhere);

    core::ProjectStore().assignIdentity(project.id, document.fingerprint, *group, signature, identity);
    std::optional<core::SavedDocumentReview> refreshed = store.refreshReview(document);
    if (!refreshed) throw RedactError(reopenDocument);
    return *refreshed;
}

}  // namespace velvane::app
