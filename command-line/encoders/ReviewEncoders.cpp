#include "command-line/encoders/ReviewEncoders.h"

#include <filesystem>
#include <system_error>

#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"

namespace velvane::cli {

namespace {

std::string kindWord(const std::optional<core::PIIKind>& kind) {
    return kind ? core::piikind::rawValue(*kind) : "manual";
}


}  // namespace

nlohmann::json rectJSON(const core::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

nlohmann::json reviewStatusJSON(const core::DocumentJob& job, const core::SavedDocumentReview& review) {
    core::PageArrangementStore store(core::AppPaths::resolvedDataRoot());
    core::AgentHandoffStatus status = core::DocumentExportProof::copiedStatus(job, review, store);
    int64_t unprocessed = 0;
    for (int64_t page = 0; page < job.pageCount; ++page)
        if (!job.analyzedPages.contains(page) && !review.removedPages.contains(page)) ++unprocessed;
    nlohmann::json removed = nlohmann::json::array();
    for (int64_t page : review.removedPages) removed.push_back(page + 1);
    int64_t needed = status.retainedUnits - status.blankUnits;
    bool requiresReview = !(status.retainedUnits > 0 && status.analyzedUnits == needed &&
                            status.reviewedUnits == needed && status.pendingIssues <= 0 &&
                            status.pendingIdentities <= 0);
    std::optional<std::filesystem::path> source = job.key.sourcePath();
    return {
        {"source", source ? source->string() : job.key.source},
        {"units", status.units},
        {"analyzedUnits", static_cast<int64_t>(job.analyzedPages.size())},
        {"unprocessedRetainedUnits", unprocessed},
        {"candidates", status.candidateCount},
        {"pendingIssues", status.pendingIssues},
        {"pendingIdentities", status.pendingIdentities},
        {"reviewedUnits", status.reviewedUnits},
        {"blankUnits", status.blankUnits},
        {"removedPages", std::move(removed)},
        {"retainedUnits", status.retainedUnits},
        {"requiresReview", requiresReview},
    };
}

nlohmann::json reviewGroupJSON(const core::ReviewGroup& group, const core::DocumentReview& review, bool includeText) {
    nlohmann::json object = {
        {"id", group.id.uuidString()},
        {"kind", kindWord(group.kind)},
        {"display", group.replacement.value_or("")},
    };
    if (auto binding = review.binding(group.id)) {
        object["personID"] = binding->identity.uuidString();
        object["token"] = binding->token;
        object["needsIdentityConfirmation"] = binding->needsConfirmation;
    }
    if (includeText) object["original"] = group.canonical;
    return object;
}

nlohmann::json analysisIssueJSON(const core::AnalysisIssue& issue, const std::set<int64_t>& removedPages,
                                 bool includeText) {
    nlohmann::json object = {
        {"id", issue.id.uuidString()},
        {"page", issue.page + 1},
        {"state", core::AnalysisIssue::rawValue(issue.resolution)},
        {"rect", rectJSON(issue.bounds)},
        {"reason", issue.reason},
        {"pageRemoved", removedPages.contains(issue.page)},
        {"pageSuggestion", issue.kind == core::AnalysisIssue::Kind::pageSuggestion},
    };
    if (includeText) object["text"] = issue.text;
    return object;
}

nlohmann::json maskJSON(const core::Mask& mask, const std::set<int64_t>& removedPages, bool includeText) {
    nlohmann::json object = {
        {"id", mask.id.uuidString()},
        {"page", mask.page + 1},
        {"kind", kindWord(mask.kind)},
        {"enabled", mask.enabled},
        {"pageRemoved", removedPages.contains(mask.page)},
        {"rect", rectJSON(mask.bounds)},
    };
    if (includeText && mask.originalText) object["text"] = *mask.originalText;
    if (includeText && mask.context) object["context"] = *mask.context;
    return object;
}

int64_t requiredPageIndex(const std::map<std::string, std::string>& options, const core::DocumentJob& job) {
    auto number = integerValue(requiredOption("--page", options));
    if (!number || *number < 1 || *number > job.pageCount) throw core::RedactError("頁碼／區段超出範圍。");
    return *number - 1;
}

}  // namespace velvane::cli
