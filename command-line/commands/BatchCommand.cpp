// velvane batch ACTION --project UUID …: the command-line face of a case's batch queue. Every
// action goes through BatchProcessing; this file parses the options, calls one operation and
// prints the queue. `run` prints its progress on standard error, one compact line per record.
#include "VelvaneCore/batch/BatchProcessing.h"
#include "VelvaneCore/batch/BatchReport.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/FileURL.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& actions() {
    static const std::vector<std::string> all = {"include", "exclude", "convert", "cancel-conversion", "auto-export",
                                                 "add",     "move",    "report",  "enqueue",           "status",
                                                 "pause",   "retry",   "run"};
    return all;
}

const std::map<std::string, std::set<std::string>>& actionOptions() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"include", {"--project", "--items-json"}},
        {"exclude", {"--project", "--items-json"}},
        {"convert", {"--project", "--items-json", "--format"}},
        {"cancel-conversion", {"--project", "--items-json"}},
        {"auto-export", {"--project", "--enabled"}},
        {"add", {"--project", "--paths-json"}},
        {"move", {"--project", "--items-json", "--direction"}},
        {"report", {"--project", "--output"}},
        {"enqueue", {"--project", "--files-json"}},
        {"status", {"--project"}},
        {"pause", {"--project"}},
        {"retry", {"--project", "--items-json"}},
        {"run", {"--project"}},
    };
    return table;
}

std::vector<std::string> stringArray(const std::string& text) {
    return nlohmann::json::parse(text).get<std::vector<std::string>>();
}

std::set<core::UUID> itemSet(const std::map<std::string, std::string>& options) {
    std::set<core::UUID> items;
    for (const auto& text : stringArray(requiredOption("--items-json", options))) {
        auto id = core::UUID::parse(text);
        if (!id) throw nlohmann::json::type_error::create(302, "--items-json: not a UUID: " + text, nullptr);
        items.insert(*id);
    }
    return items;
}

nlohmann::json statusReply(const core::BatchProcessing& batch, const core::UUID& project) {
    nlohmann::json reply = batch.snapshot(project).toJSON();
    reply["verifiedForAI"] = false;
    return reply;
}

nlohmann::json reportReply(const fs::path& output) {
    return {{"output", output.string()}, {"readable", false}, {"verifiedForAI", false}};
}

void saveReport(const core::BatchProcessing& batch, const core::UUID& project, const std::string& path) {
    const fs::path output = standardizedPath(path);
    if (core::lowercasedExtension(output) != "html") throw RedactError("報告請另存新的 .html 檔案。");
    const core::CaseProject found = core::ProjectStore().project(project);
    core::BatchReport::ExportHistory outputs;
    for (const auto& document : found.documents)
        if (document.output)
            if (auto file = core::fileurl::decode(*document.output)) outputs.emplace(document.fingerprint, file->string());
    const core::BatchSnapshot snapshot = batch.snapshot(project);
    // Owner-only and never over an existing file: the page lists local names and paths.
    core::PrivateFiles::writeNew(core::BatchReport::render(snapshot, found.name, outputs), output);
    nlohmann::json reply = reportReply(output);
    reply["message"] = "本機工作報告包含檔名與路徑，不是匿名 AI 交接文件。";
    printJSON(reply);
}

void batchCommand(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--project", "--files-json", "--items-json", "--paths-json", "--direction", "--output",
                              "--enabled", "--format"},
                             invocation);
    const auto& options = invocation.options;
    auto projectText = optionValue("--project", options);
    std::optional<core::UUID> project = projectText ? core::UUID::parse(*projectText) : std::nullopt;
    const fs::path executable = core::currentExecutablePath();
    if (!project || !invocation.file || executable.empty())
        throw RedactError("請指定 batch add|enqueue|include|exclude|status|move|report|run|pause|retry --project UUID。");
    const core::BatchProcessing batch(executable);
    const std::string& action = *invocation.file;
    if (!wordIndex(action, actions())) throw RedactError("不支援的批次動作。");
    rejectUnsupportedOptions(actionOptions().at(action), invocation);

    if (action == "include" || action == "exclude") {
        batch.setIncluded(*project, itemSet(options), action == "include");
    } else if (action == "convert") {
        const std::set<core::UUID> items = itemSet(options);
        auto conversion = core::batchconversion::fromRawValue(requiredOption("--format", options));
        if (!conversion) throw RedactError("不支援的批次轉檔格式。");
        batch.setConversion(*project, items, *conversion);
    } else if (action == "cancel-conversion") {
        batch.cancelConversion(*project, itemSet(options));
    } else if (action == "auto-export") {
        const std::string& enabled = requiredOption("--enabled", options);
        if (enabled != "on" && enabled != "off") throw RedactError("enabled 使用 on 或 off。");
        batch.setAutoExport(*project, enabled == "on");
    } else if (action == "add") {
        const std::vector<std::string> paths = stringArray(requiredOption("--paths-json", options));
        if (paths.empty() || std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !p.starts_with('/'); }))
            throw RedactError("請指定至少一份本機檔案的完整路徑。");
        batch.addFiles(std::vector<fs::path>(paths.begin(), paths.end()), *project);
    } else if (action == "move") {
        auto direction = core::batchmove::fromRawValue(requiredOption("--direction", options));
        if (!direction) throw RedactError("direction 使用 up、down 或 first。");
        batch.move(*project, itemSet(options), *direction);
    } else if (action == "report") {
        if (auto output = optionValue("--output", options)) return saveReport(batch, *project, *output);
        batch.snapshot(*project);
        auto saved = core::BatchReport::existingReport(core::AppPaths::dataRoot() / "BatchQueues", *project);
        if (!saved) throw RedactError("這個案件尚無自動保存的工作報告。");
        return printJSON(reportReply(*saved));
    } else if (action == "enqueue") {
        std::optional<std::set<std::string>> fingerprints;
        if (auto text = optionValue("--files-json", options)) {
            const auto list = stringArray(*text);
            fingerprints = std::set<std::string>(list.begin(), list.end());
        }
        batch.enqueue(*project, fingerprints);
    } else if (action == "pause") {
        batch.requestPause(*project);
    } else if (action == "retry") {
        const std::set<core::UUID> items = itemSet(options);
        if (items.empty()) throw RedactError("請選擇待重試項目。");
        batch.retry(*project, items);
    } else if (action == "run") {
        batch.run(
            *project,
            [](const core::UUID& item, double fraction, const std::string& message) {
                nlohmann::json line = {{"item", item.uuidString()}, {"fraction", fraction}, {"message", message}};
                writeAll(2, line.dump() + "\n");
            },
            context.stop);
    }
    printJSON(statusReply(batch, *project));
}

const CommandRegistration registration({"batch"}, batchCommand);

}  // namespace

}  // namespace velvane::cli
