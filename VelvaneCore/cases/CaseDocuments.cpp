// Creating cases and the catalog steps for a case's documents: entering them and resetting one.
#include <algorithm>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;
using namespace catalogsteps;

namespace {

constexpr int64_t nameLimit = 120;

void checkMember(const ProjectStore::Catalog& catalog, const UUID& caseID, const std::string& fingerprint) {
    for (const CaseProject& other : catalog.projects)
        if (other.id != caseID && holds(other, fingerprint))
            throw RedactError("其中一份文件已屬於「" + other.name +
                              "」。為避免案件混用，本版不允許同一內容同時加入不同專案。");
    if (isSavedOutput(catalog, fingerprint))
        throw RedactError("這是已匯出的去識別化副本，請使用原檔接續，或使用「還原 AI 文件」。");
}

}  // namespace

CaseProject ProjectStore::create(const std::string& name, bool readableAliases,
                                 std::optional<bool> retainNameEnding) const {
    if (!retainNameEnding) retainNameEnding = SettingsStore().load().retainNameEnding.value_or(true);
    const std::string trimmed = unicode::trimmed(name);
    if (trimmed.empty() || unicode::graphemeCount(trimmed) > nameLimit)
        throw RedactError("請輸入 1～120 字的案件名稱。");
    return appendNewCase(trimmed, readableAliases, *retainNameEnding);
}

std::vector<std::pair<std::string, std::string>> ProjectStore::addDocuments(const std::vector<std::string>& urls,
                                                                            const UUID& caseID) const {
    if (urls.empty()) return {};
    std::vector<std::pair<std::string, std::string>> documents;
    std::vector<fs::path> paths;
    for (const std::string& url : urls) {
        std::optional<fs::path> path = fileurl::decode(url);
        if (!path || !documentformats::isAccepted(*path))
            throw RedactError("專案僅接受 PDF、圖片與支援的文字／Office 文件。");
        paths.push_back(*path);
    }
    // Digests before any lock: a large file never holds up the catalog.
    for (const fs::path& path : paths) documents.emplace_back(standardizedFileURL(path), FileDigest::sha256(path));
    update([&](Catalog& catalog) { addMembers(catalog, caseID, documents); });
    return documents;
}

void ProjectStore::addMembers(Catalog& catalog, const UUID& caseID,
                              const std::vector<std::pair<std::string, std::string>>& documents) {
    CaseProject* project = findCase(catalog, caseID);
    if (!project) throw RedactError("找不到案件專案。");
    for (const auto& [url, fingerprint] : documents) checkMember(catalog, caseID, fingerprint);
    for (const auto& [url, fingerprint] : documents) enterDocument(*project, url, fingerprint);
    project->updatedAt = clock::referenceDateNow();
}

void ProjectStore::resetDocument(const std::string& fingerprint) const {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(catalogPath(), error))) return;
    update([&](Catalog& catalog) {
        const std::string keyPrefix = fingerprint + ":";
        auto ownKey = [&](const std::string& key) { return key.rfind(keyPrefix, 0) == 0; };
        for (CaseProject& project : catalog.projects) {
            if (!holds(project, fingerprint)) continue;
            for (ProjectDocument& document : project.documents) {
                if (document.fingerprint != fingerprint) continue;
                document.output.reset();
                document.outputHash.reset();
                document.reviewSignature.reset();
            }
            std::erase_if(project.assignments, [&](const auto& entry) { return ownKey(entry.first); });
            std::erase_if(project.ambiguous, ownKey);
            project.updatedAt = clock::referenceDateNow();
        }
    });
}

namespace {

// The case document of a fingerprint, or "文件不屬於專案。".
std::pair<CaseProject*, ProjectDocument*> caseDocument(ProjectStore::Catalog& catalog, const UUID& caseID,
                                                      const std::string& fingerprint) {
    if (CaseProject* project = findCase(catalog, caseID))
        for (ProjectDocument& document : project->documents)
            if (document.fingerprint == fingerprint) return {project, &document};
    throw RedactError("文件不屬於專案。");
}

}  // namespace

ProjectDocument ProjectStore::recordOutput(const UUID& caseID, const std::string& fingerprint,
                                           const std::string& output, const std::string& outputHash,
                                           const std::string& signature) const {
    return update([&](Catalog& catalog) {
        auto [project, document] = caseDocument(catalog, caseID, fingerprint);
        ProjectDocument previous = *document;
        document->output = output;
        document->outputHash = outputHash;
        document->reviewSignature = signature;
        project->updatedAt = clock::referenceDateNow();
        return previous;
    });
}

void ProjectStore::restoreOutput(const UUID& caseID, const ProjectDocument& previous) const {
    update([&](Catalog& catalog) {
        auto [project, document] = caseDocument(catalog, caseID, previous.fingerprint);
        document->output = previous.output;
        document->outputHash = previous.outputHash;
        document->reviewSignature = previous.reviewSignature;
        project->updatedAt = clock::referenceDateNow();
    });
}

}  // namespace velvane::core
