#include "VelvaneCore/export-records/ExportArchiveCatalog.h"

#include <algorithm>
#include <map>
#include <set>

#include "VelvaneCore/export-records/ExportArchiveRelocations.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void locate(ExportArchiveEntry& entry, const ExportArchiveLocations& locations, const ExportArchiveSources& sources) {
    try {
        entry.locatedOutput = locations.locate(entry.record);
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        entry.locationWarning = ExportArchiveEntry::locationWarningText;
    }
    std::vector<std::string> located;
    size_t count = entry.record.resolvedInputs().size();
    try {
        for (size_t index = 0; index < count; ++index) located.push_back(sources.locate(entry.record, int64_t(index)));
        entry.locatedSources = std::move(located);
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        entry.sourceWarning = ExportArchiveEntry::sourceWarningText;
    }
}

}  // namespace

std::vector<std::string> ExportArchiveEntry::sourcePaths() const {
    if (locatedSources) return *locatedSources;
    std::vector<std::string> paths;
    for (const auto& input : record.resolvedInputs()) paths.push_back(input.source);
    return paths;
}

std::string ExportArchiveEntry::firstSourcePath() const {
    std::vector<std::string> paths = sourcePaths();
    return paths.empty() ? std::string() : paths.front();
}

bool ExportArchiveEntry::matches(const std::string& project, const std::string& status,
                                 const std::string& query) const {
    if (project == "none" && record.projectID) return false;
    if (!project.empty() && project != "none" && record.projectID != project) return false;
    if (status == "unregistered" && !pending) return false;
    if (!status.empty() && status != "unregistered" && record.reviewStatus != status) return false;
    if (query.empty()) return true;
    std::vector<std::string> texts{record.source, record.output, outputPath(), record.projectName.value_or("")};
    for (const auto& input : record.resolvedInputs()) texts.push_back(input.source);
    for (auto& path : sourcePaths()) texts.push_back(std::move(path));
    if (record.pageLineage)
        for (const auto& source : record.pageLineage->sources) texts.push_back(source.name);
    std::string needle = unicode::caseFolded(query);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return unicode::caseFolded(text).find(needle) != std::string::npos; });
}

std::string ExportArchiveEntry::kindLabel(const std::string& kind) {
    static const std::map<std::string, std::string> labels{{"permanent", "永久遮蔽"},
                                                           {"reversible", "可還原編碼"},
                                                           {"searchable", "可搜尋文件"},
                                                           {"original", "含原文"},
                                                           {"restored", "已還原個資"}};
    auto found = labels.find(kind);
    return found == labels.end() ? kind : found->second;
}

std::string ExportArchiveEntry::statusLabel(const std::string& status) {
    static const std::map<std::string, std::string> labels{{"pending", "匯出時尚待檢查"},
                                                           {"reviewed", "匯出時已檢查"},
                                                           {"notApplicable", "含原文／還原結果"},
                                                           {"unregistered", "歸檔待補登"}};
    auto found = labels.find(status);
    return found == labels.end() ? status : found->second;
}

std::vector<ExportArchiveEntry> ExportArchiveCatalog::filter(const std::vector<ExportArchiveEntry>& entries,
                                                             const std::string& project, const std::string& status,
                                                             const std::string& query) {
    std::vector<ExportArchiveEntry> kept;
    for (const auto& entry : entries)
        if (entry.matches(project, status, query)) kept.push_back(entry);
    return kept;
}

ExportArchiveCatalog ExportArchiveStore::catalog(const fs::path& root, std::stop_token stop) {
    fs::path data = exportrecords::resolvedDataFolder(root);
    ExportArchiveListing archived = ExportArchiveStore(data / archiveFolderName).list(std::nullopt, std::nullopt, stop);
    ExportArchiveListing pending = ExportArchiveStore(data / pendingFolderName).list(std::nullopt, std::nullopt, stop);
    ExportArchiveCatalog catalog;
    std::set<std::string> archivedIDs;
    for (auto& record : archived.records) {
        archivedIDs.insert(record.id);
        catalog.entries.push_back(ExportArchiveEntry{std::move(record), false, {}, {}, {}, {}});
    }
    for (auto& record : pending.records)
        if (!archivedIDs.count(record.id))
            catalog.entries.push_back(ExportArchiveEntry{std::move(record), true, {}, {}, {}, {}});
    std::stable_sort(catalog.entries.begin(), catalog.entries.end(), [](const auto& a, const auto& b) {
        if (a.record.createdAt != b.record.createdAt) return a.record.createdAt > b.record.createdAt;
        return a.record.id < b.record.id;
    });
    ExportArchiveLocations locations(data);
    ExportArchiveSources sources(data);
    int64_t warnings = 0;
    for (auto& entry : catalog.entries) {
        locate(entry, locations, sources);
        warnings += entry.locationWarning || entry.sourceWarning ? 1 : 0;
    }
    catalog.invalidCount = int64_t(archived.invalidRecords.size() + pending.invalidRecords.size()) + warnings;
    return catalog;
}

}  // namespace velvane::core
