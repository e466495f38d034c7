// velvane agent-status | agent-analyze | agent-recommend | agent-restore | agent-export |
// agent-check FILE: one step of an outside agent's work on a document. Replies hold counts,
// status words, paths and digests only; every failure is the blocked reply.
#include <sys/stat.h>

#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "analysis/service/JobProcessor.h"
#include "command-line/commands/AgentExport.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

// The restore catalog and exporter are not part of this program yet.
constexpr const char* restoreUnavailableMessage = "此版本尚不能還原代號，請在本機介面處理。";
constexpr const char* restoredFolderMessage = "還原目錄無法使用。";

bool isReady(const core::AgentHandoffStatus& status) {
    if (status.retainedUnits <= 0) return false;
    int64_t kept = status.retainedUnits - status.blankUnits;
    return status.analyzedUnits == kept && status.reviewedUnits == kept && status.pendingIssues <= 0 &&
           status.pendingIdentities <= 0;
}

void printAgentStatus(const core::DocumentJob& job, const core::SavedDocumentReview& review) {
    core::AgentHandoffStatus status =
        core::DocumentExportProof::copiedStatus(job, review, agentArrangementStore());
    bool ready = isReady(status);
    printJSON({{"status", ready ? "ready" : "awaiting_review"},
               {"requiresHumanReview", !ready},
               {"readable", false},
               {"units", status.units},
               {"retainedUnits", status.retainedUnits},
               {"reviewedUnits", status.reviewedUnits},
               {"blankUnits", status.blankUnits},
               {"pendingIssues", status.pendingIssues},
               {"pendingIdentities", status.pendingIdentities}});
}

void analyzeForAgent(const CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    core::AppSettings settings = core::SettingsStore().load();
    auto [job, review] =
        ai::JobProcessor::process(*context.file, settings, nullptr, false, std::nullopt, false, {}, context.stop);
    printAgentStatus(job, review);
}

// Everything up to the restore itself, which waits for the restore catalog.
void restoreForAgent(const CommandContext& context) {
    rejectUnsupportedOptions({"--candidate"}, context.invocation);
    requiredOption("--candidate", context.invocation.options);
    std::filesystem::path folder = core::AppPaths::dataRoot() / "RestoredDocuments";
    core::createOwnerOnlyDirectories(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw RedactError(restoredFolderMessage);
    throw RedactError(restoreUnavailableMessage);
}

void runAgentCommand(CommandContext& context) {
    const std::string& word = context.invocation.command;
    if (word == "agent-analyze") return analyzeForAgent(context);
    if (word == "agent-recommend") {
        rejectUnsupportedOptions({}, context.invocation);
        throw RedactError(restoreUnavailableMessage);
    }
    if (word == "agent-restore") return restoreForAgent(context);
    if (word == "agent-check") {
        rejectUnsupportedOptions({}, context.invocation);
        return checkAgentCopy(*context.file);
    }
    auto [job, review] = loadJobAndSavedReview(*context.file);
    if (word == "agent-status") {
        rejectUnsupportedOptions({}, context.invocation);
        return printAgentStatus(job, review);
    }
    if (word == "agent-export") {
        rejectUnsupportedOptions({}, context.invocation);
        return exportAgentCopy(*context.file, job, review, context.stop);
    }
    throw RedactError("unsupported");
}

const CommandRegistration agentRegistration({"agent-"}, runAgentCommand);

}  // namespace

}  // namespace velvane::cli
