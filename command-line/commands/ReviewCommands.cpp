// velvane review FILE [--include-text] and velvane clear FILE: where the review of a document
// stands, and throwing its saved work away.
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ReviewEncoders.h"

namespace velvane::cli {

namespace {

void review(CommandContext& context) {
    rejectUnsupportedOptions({"--include-text"}, context.invocation);
    bool includeText = hasFlag("--include-text", context.invocation.flags);
    const core::SavedDocumentReview& saved = *context.review;
    nlohmann::json reply = reviewStatusJSON(*context.job, saved);
    if (saved.review.projectID) reply["projectID"] = saved.review.projectID->uuidString();
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& group : saved.review.groups()) groups.push_back(reviewGroupJSON(group, saved.review, includeText));
    nlohmann::json issues = nlohmann::json::array();
    for (const auto& issue : saved.issues) issues.push_back(analysisIssueJSON(issue, saved.removedPages, includeText));
    nlohmann::json masks = nlohmann::json::array();
    for (const auto& mask : saved.review.masks) masks.push_back(maskJSON(mask, saved.removedPages, includeText));
    reply["groups"] = std::move(groups);
    reply["issues"] = std::move(issues);
    reply["masks"] = std::move(masks);
    printJSON(reply);
}

void clear(CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    core::AnalysisProgressStore().clearSavedProgress(*context.file);
    printJSON({{"cleared", true}, {"source", context.file->string()}});
}

const CommandRegistration reviewRegistration({"review"}, review);
const CommandRegistration clearRegistration({"clear"}, clear);

}  // namespace

}  // namespace velvane::cli
