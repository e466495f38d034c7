// project-search and project-index: one reply shape for literal search, semantic search and
// index refresh. Without --include-text nothing private leaves: no path, text or sentence.
#include <optional>

#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;
using nlohmann::json;

namespace {

constexpr const char* caseIDMessage = "請指定有效案件識別碼。";
constexpr const char* modeMessage = "搜尋模式請使用 literal 或 semantic。";
// The semantic branch arrives with the local model's search runtime.
constexpr const char* modelNotReadyMessage = "本機模型尚未準備。";

std::string pathText(const std::string& url) {
    std::optional<std::filesystem::path> path = core::fileurl::decode(url);
    return path ? path->string() : url;
}

json positionsPlusOne(const std::vector<int64_t>& positions) {
    json list = json::array();
    for (int64_t position : positions) list.push_back(position + 1);
    return list;
}

json hitObject(const core::CaseSearchHit& hit, bool includeText) {
    json object{{"fingerprint", hit.fingerprint},
                {"kind", hit.coordinateKind.value},
                {"position", hit.position + 1},
                {"offsetUTF16", hit.offset},
                {"lengthUTF16", hit.length}};
    if (includeText) {
        object["source"] = pathText(hit.source);
        object["location"] = hit.location;
        object["context"] = hit.context;
    }
    return object;
}

json coverageObject(const core::CaseSearchCoverage& coverage, bool includeText) {
    json object{{"fingerprint", coverage.fingerprint},
                {"status", coverage.status},
                {"reused", coverage.reused},
                {"searchableUnits", coverage.searchableUnits},
                {"missingPositions", positionsPlusOne(coverage.missingPositions)},
                {"incompletePositions", positionsPlusOne(coverage.incompletePositions)}};
    if (includeText) {
        object["source"] = pathText(coverage.source);
        object["message"] = coverage.message;
    }
    return object;
}

json literalReply(const core::CaseSearchResult& result, const std::string& mode, bool includeText) {
    json hits = json::array();
    for (const core::CaseSearchHit& hit : result.hits) hits.push_back(hitObject(hit, includeText));
    json documents = json::array();
    for (const core::CaseSearchCoverage& coverage : result.documents)
        documents.push_back(coverageObject(coverage, includeText));
    return {{"project", result.project.uuidString()},
            {"mode", mode},
            {"semanticExperimental", false},
            {"complete", result.allCoverageReady()},
            {"totalBatches", 0},
            {"attemptedBatches", 0},
            {"searchedBatches", 0},
            {"failedBatches", json::array()},
            {"truncated", result.truncated},
            {"privateOriginalText", true},
            {"hits", std::move(hits)},
            {"documents", std::move(documents)}};
}

struct CaseSearchRequest {
    core::UUID project;
    std::string mode;
};

// The checks both commands share, in order: options, positional argument, case, mode.
CaseSearchRequest sharedChecks(const CommandContext& context, const std::set<std::string>& allowed) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions(allowed, invocation);
    if (invocation.file) throw RedactError(caseIDMessage);
    std::optional<core::UUID> project = core::UUID::parse(requiredOption("--project", invocation.options));
    if (!project) throw RedactError(caseIDMessage);
    std::string mode = optionValue("--mode", invocation.options).value_or("literal");
    if (mode != "literal" && mode != "semantic") throw RedactError(modeMessage);
    return {*project, mode};
}

void projectSearch(CommandContext& context) {
    CaseSearchRequest request = sharedChecks(context, {"--project", "--query", "--mode", "--include-text"});
    const std::string& query = requiredOption("--query", context.invocation.options);
    if (request.mode == "semantic") throw RedactError(modelNotReadyMessage);
    core::CaseSearchIndex index(core::AppPaths::dataRoot());
    core::CaseSearchResult result = index.search(request.project, query, core::CaseSearchIndex::hitLimit, nullptr,
                                                 context.stop);
    printJSON(literalReply(result, request.mode, hasFlag("--include-text", context.invocation.flags)));
}

void projectIndex(CommandContext& context) {
    CaseSearchRequest request = sharedChecks(context, {"--project", "--rebuild", "--include-text"});
    core::CaseSearchIndex index(core::AppPaths::dataRoot());
    core::CaseSearchResult result =
        index.refresh(request.project, hasFlag("--rebuild", context.invocation.flags), nullptr, context.stop);
    printJSON(literalReply(result, "literal", hasFlag("--include-text", context.invocation.flags)));
}

const CommandRegistration searchRegistration({"project-search"}, projectSearch);
const CommandRegistration indexRegistration({"project-index"}, projectIndex);

}  // namespace

}  // namespace velvane::cli
