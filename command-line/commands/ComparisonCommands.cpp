// velvane pdf-compare / pdf-visual-compare / document-compare: two versions of a document
// compared by text or by appearance. Replies hold counts only unless private content is asked
// for; document-compare --save keeps the comparison as a saved session.
#include "VelvaneCore/comparison/ComparisonSessionStore.h"
#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/comparison/PDFVisualComparison.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Unicode.h"
#include "command-line/commands/CaseStorageRoots.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ComparisonEncoders.h"
#include "command-line/encoders/ProgressLines.h"

namespace velvane::cli {

using core::RedactError;
using nlohmann::json;

namespace {

constexpr int64_t visualMaxEdge = 1200;
constexpr int64_t visualThreshold = 8;

// The whole result as an object, through the same encoding the store uses.
json recordObject(const json& record) { return core::CanonicalJSON::parse(core::CanonicalJSON::write(record)); }

std::filesystem::path afterDocument(const CommandInvocation& invocation) {
    return standardizedPath(requiredOption("--against", invocation.options));
}

void pdfCompare(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--against", "--include-private"}, invocation);
    auto after = afterDocument(invocation);
    auto before = requiredFileURL(invocation);
    auto result = core::PDFComparison::compare(before, after, core::cancellationCheckpoint(context.stop));
    if (!hasFlag("--include-private", invocation.flags)) return printJSON(json(result.summary()));
    printJSON({{"summary", json(result.summary())}, {"comparison", recordObject(result.toJSON())}});
}

void pdfVisualCompare(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--against", "--include-private"}, invocation);
    auto after = afterDocument(invocation);
    auto before = requiredFileURL(invocation);
    auto result = core::PDFVisualComparison::compare(before, after, visualMaxEdge, visualThreshold,
                                                     throttledStepProgress, core::cancellationCheckpoint(context.stop));
    if (!hasFlag("--include-private", invocation.flags)) return printJSON(json(result.summary()));
    printJSON({{"summary", json(result.summary())}, {"comparison", recordObject(result.toJSON())}});
}

json sourceFingerprints(const core::ComparisonSource& source) {
    return {{"originalFingerprint", source.originalFingerprint}, {"previewFingerprint", source.pdfFingerprint}};
}

void documentCompare(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--against", "--mode", "--save", "--include-private"}, invocation);
    std::string mode = optionValue("--mode", invocation.options).value_or("visual");
    if (mode != "visual" && mode != "text") throw RedactError("比較模式為 visual 或 text。");
    auto after = afterDocument(invocation);
    CaseStorageRoots roots = resolveCaseStorageRoots();
    core::ComparisonSessionStore store(roots.dataRoot, roots.caseRoot);
    auto before = requiredFileURL(invocation);
    store.checkAccess(before);
    store.checkAccess(after);
    for (const auto* path : {&before, &after})
        if (core::unicode::lowercased(path->extension().string()) != ".pdf") store.checkPath(core::AppPaths::privateScratch());
    core::UnavailableOfficeRenderer renderer;
    progressLine("正在準備完整文件頁面…");
    auto checkpoint = core::cancellationCheckpoint(context.stop);
    auto beforeSource = core::ComparisonSource::prepare(before, renderer, store.root(), checkpoint);
    auto afterSource = core::ComparisonSource::prepare(after, renderer, store.root(), checkpoint);
    const bool includePrivate = hasFlag("--include-private", invocation.flags);
    const bool save = hasFlag("--save", invocation.flags);
    json reply{{"mode", mode},
               {"beforeFormat", beforeSource.format},
               {"afterFormat", afterSource.format},
               {"visibleLayoutOnly", true},
               {"redacted", false}};
    std::optional<core::ComparisonSession> stored;
    if (mode == "text") {
        auto result = core::ComparisonSource::compareText(beforeSource, afterSource, checkpoint);
        reply["summary"] = json(result.summary());
        if (save) {
            auto session = core::ComparisonSession::makeTextSession(beforeSource, afterSource,
                                                                    core::ComparisonNavigation(result));
            stored = store.create(session, beforeSource, afterSource, checkpoint);
        }
        if (includePrivate) reply["comparison"] = recordObject(result.toJSON());
    } else {
        auto result = core::ComparisonSource::compareVisual(beforeSource, afterSource, visualMaxEdge, visualThreshold,
                                                            throttledStepProgress, checkpoint);
        reply["summary"] = json(result.summary());
        if (save) {
            auto session = core::ComparisonSession::makeVisualSession(beforeSource, afterSource,
                                                                      core::VisualComparisonNavigation(result));
            stored = store.create(session, beforeSource, afterSource, checkpoint);
        }
        if (includePrivate) reply["comparison"] = recordObject(result.toJSON());
    }
    if (includePrivate)
        reply["sources"] = {{"before", sourceFingerprints(beforeSource)}, {"after", sourceFingerprints(afterSource)}};
    if (stored)
        reply["session"] = comparisonSessionSummaryJSON(*stored, "verified");
    else
        checkpoint();
    printJSON(reply);
}

const CommandRegistration pdfCompareRegistration({"pdf-compare"}, pdfCompare);
const CommandRegistration pdfVisualCompareRegistration({"pdf-visual-compare"}, pdfVisualCompare);
const CommandRegistration documentCompareRegistration({"document-compare"}, documentCompare);

}  // namespace

}  // namespace velvane::cli
