// velvane analyze FILE [--pages 2-4,7 [--force]] and velvane restart FILE --yes: recognise a
// document and find its personal data (resuming saved work), or wipe its work and start again.
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/restart/DocumentRestart.h"
#include "analysis/service/JobProcessor.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ProgressLines.h"
#include "command-line/encoders/ReviewEncoders.h"

namespace velvane::cli {

using core::RedactError;

namespace {

void runAnalysis(const std::filesystem::path& file, const std::optional<std::string>& pages, bool force,
                 std::stop_token stop) {
    double start = core::ProcessingTiming::now();
    core::AppSettings settings = core::SettingsStore().load();
    auto [job, review] = ai::JobProcessor::process(file, settings, nullptr, false, pages, force,
                                                   friendlyPercentProgress, stop);
    nlohmann::json reply = reviewStatusJSON(job, review);
    double elapsed = core::ProcessingTiming::elapsed(start);
    reply["elapsedSeconds"] = elapsed;
    reply["elapsed"] = core::ProcessingTiming::format(elapsed);
    printJSON(reply);
}

void analyze(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--pages", "--force"}, invocation);
    auto pages = optionValue("--pages", invocation.options);
    bool force = hasFlag("--force", invocation.flags);
    if (force && !pages) throw RedactError("--force 需要指定 --pages。");
    runAnalysis(*context.file, pages, force, context.stop);
}

void restart(CommandContext& context) {
    rejectUnsupportedOptions({"--yes"}, context.invocation);
    if (!hasFlag("--yes", context.invocation.flags))
        throw RedactError(std::string(core::DocumentRestart::warning) + "\n請加上 --yes 確認重新處理。");
    core::DocumentRestart::restart(*context.file, core::AppPaths::dataRoot());
    runAnalysis(*context.file, std::nullopt, false, context.stop);
}

const CommandRegistration analyzeRegistration({"analyze"}, analyze);
const CommandRegistration restartRegistration({"restart"}, restart);

}  // namespace

}  // namespace velvane::cli
