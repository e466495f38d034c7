// velvane archive list | check | relocate | check-source | relocate-source | retry: the export
// archive of the data folder from the command line.
#include "VelvaneCore/export-records/ExportArchiveCatalog.h"
#include "VelvaneCore/export-records/ExportArchiveRelocations.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

const std::map<std::string, std::set<std::string>>& allowedOptions() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"list", {"--query", "--project", "--status", "--include-private"}},
        {"check", {"--id"}},
        {"relocate", {"--id", "--file"}},
        {"check-source", {"--id", "--source"}},
        {"relocate-source", {"--id", "--file", "--source"}},
        {"retry", {}},
    };
    return table;
}

nlohmann::json entryJSON(const core::ExportArchiveEntry& entry, bool includePrivate) {
    const core::ExportArchiveRecord& record = entry.record;
    nlohmann::json object = {
        {"id", record.id},
        {"createdAt", record.createdAt},
        {"kind", record.kind},
        {"reviewStatus", record.reviewStatus},
        {"sourceCount", static_cast<int64_t>(record.resolvedInputs().size())},
        {"tableCount", static_cast<int64_t>(record.tableOrigins ? record.tableOrigins->size() : 0)},
        {"lineagePageCount", static_cast<int64_t>(record.pageLineage ? record.pageLineage->pages.size() : 0)},
        {"lineageSourceCount", static_cast<int64_t>(record.pageLineage ? record.pageLineage->sources.size() : 0)},
    };
    if (!includePrivate) return object;
    if (record.tableOrigins && !record.tableOrigins->empty()) {
        nlohmann::json origins = nlohmann::json::array();
        for (const auto& origin : *record.tableOrigins) origins.push_back(origin.toJSON());
        object["tableOrigins"] = std::move(origins);
    }
    if (record.pageLineage) object["pageLineage"] = record.pageLineage->toJSON();
    std::vector<core::ExportArchiveInput> inputs = record.resolvedInputs();
    std::vector<std::string> located = entry.sourcePaths();
    nlohmann::json sources = nlohmann::json::array();
    for (size_t i = 0; i < inputs.size(); ++i)
        sources.push_back({{"number", static_cast<int64_t>(i + 1)},
                           {"source", i < located.size() ? located[i] : inputs[i].source},
                           {"originalSource", inputs[i].source},
                           {"pageCount", inputs[i].pageCount}});
    object["source"] = entry.firstSourcePath();
    object["originalSource"] = inputs.empty() ? record.source : inputs.front().source;
    object["sources"] = std::move(sources);
    object["output"] = entry.outputPath();
    object["originalOutput"] = record.output;
    object["projectName"] = record.projectName.value_or("");
    object["projectID"] = record.projectID.value_or("");
    return object;
}

const core::ExportArchiveEntry& selected(const core::ExportArchiveCatalog& catalog, const CommandInvocation& invocation) {
    auto id = optionValue("--id", invocation.options);
    if (id) {
        std::string wanted = core::unicode::lowercased(*id);
        for (const auto& entry : catalog.entries)
            if (entry.record.id == wanted) return entry;
    }
    throw RedactError("找不到歸檔紀錄。");
}

const std::string& absoluteFile(const CommandInvocation& invocation) {
    const std::string& file = requiredOption("--file", invocation.options);
    if (!file.starts_with("/")) throw RedactError("請指定完整本機檔案路徑。");
    return file;
}

// --source N chooses original N explicitly; without it the first is meant, not explicitly.
std::optional<int64_t> sourceChoice(const CommandInvocation& invocation) {
    auto value = optionValue("--source", invocation.options);
    if (!value) return std::nullopt;
    auto number = integerValue(*value);
    if (!number || *number < 1)
        throw RedactError("來源編號須由 1 起算。");
    return *number - 1;
}

void list(const CommandInvocation& invocation, const std::filesystem::path& root) {
    std::string project = optionValue("--project", invocation.options).value_or("");
    std::string status = optionValue("--status", invocation.options).value_or("");
    if (!project.empty() && project != "none" && !core::UUID::parse(project)) throw RedactError("無效案件識別碼。");
    static const std::set<std::string> statuses = {"", "pending", "reviewed", "notApplicable", "unregistered"};
    if (!statuses.contains(status)) throw RedactError("無效歸檔狀態。");
    core::ExportArchiveCatalog catalog = core::ExportArchiveStore::catalog(root);
    bool includePrivate = hasFlag("--include-private", invocation.flags);
    nlohmann::json records = nlohmann::json::array(), pending = nlohmann::json::array();
    for (const auto& entry : catalog.filtered(optionValue("--query", invocation.options).value_or(""),
                                              core::unicode::lowercased(project), status))
        (entry.pending ? pending : records).push_back(entryJSON(entry, includePrivate));
    printJSON({{"records", std::move(records)},
               {"pending", std::move(pending)},
               {"invalidRecords", catalog.invalidCount},
               {"verifiedForAI", false},
               {"readable", false}});
}

void archive(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    const std::filesystem::path root = core::AppPaths::dataRoot();
    core::ExportArchiver archiver(root);
    const std::string action = invocation.file.value_or("");
    auto allowed = allowedOptions().find(action);
    if (allowed == allowedOptions().end())
        throw RedactError("請使用 archive list、check --id UUID、relocate --id UUID --file PATH 、check-source、relocate-source 或 retry。");
    rejectUnsupportedOptions(allowed->second, invocation);

    if (action == "retry") {
        core::ExportArchiveRetry retry = core::ExportArchiveStore::retryPending(archiver, context.stop);
        nlohmann::json results = nlohmann::json::array();
        for (const auto& result : retry.results) results.push_back(result.toJSON());
        printJSON({{"results", std::move(results)}, {"invalidRecords", static_cast<int64_t>(retry.invalidRecords.size())}});
        return;
    }
    if (action == "list") return list(invocation, root);

    core::ExportArchiveCatalog catalog = core::ExportArchiveStore::catalog(root);
    const core::ExportArchiveEntry& entry = selected(catalog, invocation);
    if (action == "check" || action == "relocate") {
        const core::ExportArchiveLocations& locations = archiver.locations();
        if (action == "relocate") locations.relocate(entry.record, absoluteFile(invocation), context.stop);
        auto status = locations.outputStatus(entry.record, context.stop);
        printJSON({{"id", entry.record.id}, {"availability", core::rawValue(status.second)}, {"verifiedForAI", false}});
        return;
    }
    std::optional<int64_t> source = sourceChoice(invocation);
    core::ExportArchiveSources sources(root);
    if (action == "relocate-source") sources.relocate(entry.record, absoluteFile(invocation), source, context.stop);
    auto status = sources.sourceStatus(entry.record, source, context.stop);
    printJSON({{"id", entry.record.id},
               {"availability", core::rawValue(status.second)},
               {"verifiedForAI", false},
               {"readable", false},
               {"containsPersonalData", true}});
}

const CommandRegistration registration({"archive"}, archive);

}  // namespace

}  // namespace velvane::cli
