// velvane restore FILE --archive PATH [--password-stdin]: the original text put back into a
// reversible copy from its private restore file, written as a new file beside it.
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/RecoveryEncoders.h"

namespace velvane::cli {

namespace {

void restore(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--archive", "--password-stdin"}, invocation);
    std::filesystem::path archive(requiredOption("--archive", invocation.options));
    std::filesystem::path root = core::AppPaths::dataRoot();
    core::RecoveryExporter exporter(root);
    std::string password;
    if (hasFlag("--password-stdin", invocation.flags)) password = readPasswordFromStandardInput(invocation.flags);
    core::DocumentExportCompletion completion =
        exporter.exportDocument(*context.file, archive, std::nullopt, password, core::RecoveryExporter::Mode::automatic,
                                std::nullopt, core::RecoveryExporter::catalog(root), context.stop);
    printJSON(restoredDocumentJSON(completion));
}

const CommandRegistration restoreRegistration({"restore"}, restore);

}  // namespace

}  // namespace velvane::cli
