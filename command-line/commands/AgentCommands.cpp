// velvane agent-status | agent-analyze | agent-recommend | agent-restore | agent-export |
// agent-check FILE: one step of an outside agent's work on a document. Replies hold counts,
// status words, paths and digests only; every failure is the blocked reply.
#include <sys/stat.h>

#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "analysis/service/JobProcessor.h"
#include "command-line/commands/AgentExport.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/RecoveryEncoders.h"

namespace velvane::cli {

using core::RedactError;

namespace {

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

// The restore sources for an edited copy: identifiers and counts only, never labels or codes.
void recommendForAgent(const CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    core::RecoveryCatalog catalog = core::RecoveryExporter::catalog(core::AppPaths::dataRoot());
    std::vector<core::RecoveryCandidate> candidates = catalog.candidates(*context.file);
    std::optional<std::string> recommended = catalog.automaticCandidateID(*context.file);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& candidate : candidates) list.push_back(recoveryCandidateJSON(candidate));
    printJSON({{"status", "candidates"},
               {"recommendedId", recommended ? nlohmann::json(*recommended) : nlohmann::json(nullptr)},
               {"candidates", std::move(list)}});
}

// Restores into RestoredDocuments, never beside the agent's copy; the agent may not read it.
void restoreForAgent(const CommandContext& context) {
    rejectUnsupportedOptions({"--candidate"}, context.invocation);
    std::string candidate = requiredOption("--candidate", context.invocation.options);
    std::filesystem::path root = core::AppPaths::dataRoot();
    std::filesystem::path folder = root / "RestoredDocuments";
    core::createOwnerOnlyDirectories(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw RedactError(restoredFolderMessage);
    std::filesystem::path proposed =
        core::PrivateFiles::availableURL(folder / context.file->filename(), core::RecoveryExporter::restoredSuffix);
    core::DocumentExportCompletion completion = core::RecoveryExporter(root).exportDocument(
        *context.file, std::nullopt, candidate, "", core::RecoveryExporter::Mode::edited, proposed,
        core::RecoveryExporter::catalog(root), context.stop);
    printJSON({{"status", "restored"},
               {"path", completion.output.string()},
               {"readable", false},
               {"containsPersonalData", true},
               {"archive", completion.archive.toJSON()}});
}

void runAgentCommand(CommandContext& context) {
    const std::string& word = context.invocation.command;
    if (word == "agent-analyze") return analyzeForAgent(context);
    if (word == "agent-recommend") return recommendForAgent(context);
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
