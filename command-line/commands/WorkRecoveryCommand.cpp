// velvane work-recovery status | retry --snapshot HASH --yes [--use-backup]: shows and finishes
// an interrupted new-document commit. A retry quotes the snapshot the status showed.
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/intake/NewDocumentRecoveryStatus.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

void workRecovery(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    const std::string action = invocation.file.value_or("");
    if (action == "status") {
        rejectUnsupportedOptions({}, invocation);
        printJSON(core::initialization::recoveryStatus(core::AppPaths::dataRoot()).toJSON());
        return;
    }
    if (action == "retry") {
        rejectUnsupportedOptions({"--snapshot", "--yes", "--use-backup"}, invocation);
        const std::string& snapshot = requiredOption("--snapshot", invocation.options);
        if (!hasFlag("--yes", invocation.flags) || !core::digest::isSHA256HexDigest(snapshot))
            throw RedactError("請先檢查 work-recovery status，再以 --snapshot HASH --yes 確認恢復。");
        bool useBackup = hasFlag("--use-backup", invocation.flags);
        printJSON(core::initialization::recover(snapshot, useBackup, core::AppPaths::dataRoot()).toJSON());
        return;
    }
    throw RedactError("請使用 work-recovery status，或 work-recovery retry --snapshot HASH --yes [--use-backup]。");
}

const CommandRegistration registration({"work-recovery"}, workRecovery);

}  // namespace

}  // namespace velvane::cli
