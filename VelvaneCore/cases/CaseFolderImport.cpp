// Taking a scanned folder into a case: each ready file becomes a new document, or is found to be
// one already, a second copy, another case's content, a saved output or changed since the scan.
#include <unordered_set>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core {

namespace fs = std::filesystem;
using namespace catalogsteps;

namespace {

std::string typeOf(const fs::path& path) {
    std::string extension = documentformats::lowercasedExtension(path);
    return extension == "jpg" ? "jpeg" : extension;
}

bool sourceGone(const std::string& url) {
    std::optional<fs::path> path = fileurl::decode(url);
    std::error_code error;
    return !path || !fs::exists(fs::symlink_status(*path, error));
}

void set(FolderImportEntry& entry, const char* status, const char* detail) {
    entry.status = status;
    entry.detail = detail;
}

// The decision for one ready entry, on the catalog of this moment.
void settle(FolderImportEntry& entry, ProjectStore::Catalog& catalog, CaseProject& project,
            const std::unordered_set<std::string>& savedOutputs, std::unordered_set<std::string>& seen) {
    const std::string& fingerprint = *entry.fingerprint;
    if (!FolderDiscovery::isUnchanged(entry)) return set(entry, "changed", "檔案已變動，請重新更新資料夾。");
    if (savedOutputs.count(fingerprint))
        return set(entry, "generated", "內容符合已保存的輸出副本，未加入原件清單。");
    for (const CaseProject& other : catalog.projects)
        if (other.id != project.id && holds(other, fingerprint))
            return set(entry, "conflict", "同一內容已屬於其他案件，未變更歸屬。");
    if (!seen.insert(fingerprint).second)
        return set(entry, "duplicate", "資料夾內已有相同內容，只保留一筆文件。");
    for (ProjectDocument& document : project.documents) {
        if (document.fingerprint != fingerprint) continue;
        if (typeOf(fileurl::decode(document.source).value_or(fs::path())) != typeOf(entry.source))
            return set(entry, "conflict", "內容相同但副檔名不同，請保留原格式。");
        if (sourceGone(document.source)) document.source = standardizedFileURL(entry.source);
        return set(entry, "existing", "沿用既有處理紀錄，不重設遮蔽、刪頁或復原步驟。");
    }
    enterDocument(project, standardizedFileURL(entry.source), fingerprint);
    entry.status = "added";
}

}  // namespace

FolderImportReport ProjectStore::importFolder(const fs::path& folder, const UUID& caseID, int64_t limit,
                                              const FolderDiscovery::Progress& progress, std::stop_token stop) const {
    (void)project(caseID);
    FolderImportReport report =
        FolderDiscovery::scan(folder, {directory_, AppPaths::dataRoot()}, limit, progress, stop);
    auto checkCancelled = [&] {
        if (stop.stop_requested()) throw OperationCancelled();
    };
    checkCancelled();
    update([&](Catalog& catalog) {
        CaseProject* project = findCase(catalog, caseID);
        if (!project) throw RedactError("案件已變更，未匯入。");
        std::unordered_set<std::string> savedOutputs, seen;
        for (const CaseProject& any : catalog.projects)
            for (const ProjectDocument& document : any.documents)
                if (document.outputHash) savedOutputs.insert(*document.outputHash);
        for (FolderImportEntry& entry : report.entries) {
            if (entry.status != "ready" || !entry.fingerprint) continue;
            checkCancelled();
            settle(entry, catalog, *project, savedOutputs, seen);
        }
        checkCancelled();
        const std::string rootURL = fileurl::encode(report.root, true);
        if (!project->folders) project->folders.emplace();
        if (std::find(project->folders->begin(), project->folders->end(), rootURL) == project->folders->end())
            project->folders->push_back(rootURL);
        project->lastFolderImport = report.toJSON();
        project->updatedAt = clock::referenceDateNow();
    });
    return report;
}

}  // namespace velvane::core
