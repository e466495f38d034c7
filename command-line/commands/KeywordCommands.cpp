// velvane keyword-search / keyword-apply: every occurrence of a text in an analysed document, and
// masking the hits the caller picked, guarded by the signature of the search.
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/review/KeywordRedaction.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

nlohmann::json keywordHitJSON(const core::KeywordRedactionHit& hit, bool includeText) {
    nlohmann::json object = {
        {"id", hit.id},
        {"position", hit.page + 1},
        {"offsetUTF16", hit.offset},
        {"lengthUTF16", hit.length},
        {"selectable", hit.isApplicable()},
        {"estimated", hit.estimated},
        {"previouslyKept", hit.previouslyKept},
    };
    if (includeText) {
        object["context"] = hit.context;
        if (hit.problem) object["problem"] = *hit.problem;
    }
    return object;
}

// The steps both commands share, up to the new search.
core::KeywordRedactionSession searchAgain(CommandContext& context, const std::set<std::string>& allowed) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions(allowed, invocation);
    auto kind = core::piikind::fromRawValue(requiredOption("--kind", invocation.options));
    if (!kind) throw RedactError("無效遮蔽類別。");
    std::filesystem::path file = requiredFileURL(invocation);
    core::DocumentJob job = core::DocumentJobStore().requireJob(file);
    if (!core::AnalysisProgressStore().loadSavedReview(job)) throw RedactError("找不到檢查進度，請先 analyze。");
    const std::string& query = requiredOption("--query", invocation.options);
    return core::KeywordRedactionDocument::search(query, *kind, job, std::nullopt, core::AppPaths::dataRoot(),
                                                  context.stop);
}

void keywordSearch(CommandContext& context) {
    core::KeywordRedactionSession session = searchAgain(context, {"--query", "--kind", "--include-text"});
    bool includeText = hasFlag("--include-text", context.invocation.flags);
    nlohmann::json hits = nlohmann::json::array();
    for (const auto& hit : session.plan.hits) hits.push_back(keywordHitJSON(hit, includeText));
    printJSON({
        {"signature", session.plan.signature},
        {"truncated", session.plan.truncated},
        {"privateOriginalText", true},
        {"hits", std::move(hits)},
    });
}

void keywordApply(CommandContext& context) {
    core::KeywordRedactionSession session = searchAgain(context, {"--query", "--kind", "--signature", "--ids"});
    const CommandInvocation& invocation = context.invocation;
    if (requiredOption("--signature", invocation.options) != session.plan.signature)
        throw RedactError("搜尋後資料或條件已變更，請重新搜尋。");
    std::vector<std::string> pieces = splitList(requiredOption("--ids", invocation.options), ',', false);
    std::set<std::string> selected(pieces.begin(), pieces.end());
    core::KeywordRedactionApplied applied =
        core::KeywordRedactionDocument::apply(session, selected, core::AppPaths::dataRoot(), context.stop);
    bool undoAvailable = applied.saved.maskHistory && !applied.saved.maskHistory->content.undo.empty();
    printJSON({{"applied", applied.count}, {"undoAvailable", undoAvailable}});
}

const CommandRegistration searchRegistration({"keyword-search"}, keywordSearch);
const CommandRegistration applyRegistration({"keyword-apply"}, keywordApply);

}  // namespace

}  // namespace velvane::cli
