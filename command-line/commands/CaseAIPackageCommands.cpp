// velvane project-share | project-restore: the case's AI folder out, and an AI-written document
// back with the case's persons restored.
#include <set>
#include <string>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/CaseAIPackage.h"
#include "VelvaneCore/export/CaseAIRestore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

// The five case words of one row share their options; each ignores those it does not use.
core::UUID caseFromSharedOptions(const CommandInvocation& invocation) {
    rejectUnsupportedOptions({"--project", "--files-json", "--group", "--person", "--directory", "--include-text"},
                             invocation);
    std::optional<core::UUID> id = core::UUID::parse(requiredOption("--project", invocation.options));
    if (!id) throw RedactError("無效的專案 UUID。");
    return *id;
}

void sharePackage(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    core::UUID project = caseFromSharedOptions(invocation);
    core::ProjectStore projects;
    std::filesystem::path destination = std::filesystem::absolute(requiredOption("--directory", invocation.options));
    std::filesystem::path output = core::CaseAIPackage::exportAIPackage(
        projects, project, destination, core::DocumentJobStore(), core::AnalysisProgressStore(),
        core::PageArrangementStore(core::AppPaths::resolvedDataRoot()), context.stop);
    printJSON({{"output", output.string()}, {"containsOriginals", false}});
}

void restoreReturned(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    core::UUID project = caseFromSharedOptions(invocation);
    core::ProjectStore projects;
    std::filesystem::path returned = requiredFileURL(invocation);
    core::DocumentExportCompletion completion =
        core::CaseAIRestore::restoreFromAI(projects, project, returned, std::nullopt, context.stop);
    printJSON({{"output", completion.output.string()},
               {"containsPersonalData", true},
               {"archive", completion.archive.toJSON()}});
}

const CommandRegistration shareRegistration({"project-share"}, sharePackage);
const CommandRegistration restoreRegistration({"project-restore"}, restoreReturned);

}  // namespace
}  // namespace velvane::cli
