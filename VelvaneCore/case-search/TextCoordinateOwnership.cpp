#include "VelvaneCore/case-search/TextCoordinateOwnership.h"

#include <set>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/records/CaseReferenceJournal.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/records/TextCoordinateConfiguration.h"

namespace velvane::core {

namespace {

constexpr const char* referenceLinkMessage = "案件引用紀錄不可使用連結。";
constexpr const char* tooManyReferenceFilesMessage = "案件引用紀錄過多，無法確認新工作的文字版本。";
constexpr const char* badReferenceFileMessage = "案件引用紀錄名稱或位置無效。";
constexpr const char* referenceFilesTooLargeMessage = "案件引用紀錄過大，無法確認新工作的文字版本。";
constexpr const char* otherCaseMessage = "引用紀錄屬於另一個案件。";

// The versions that the case citations of a document use for its text.
void addCitationVersions(const std::filesystem::path& root, const std::string& fingerprint,
                         std::set<TextExtractionVersion>& versions) {
    namespace fs = std::filesystem;
    const fs::path folder = storeroot::standardized(root) / "CaseReferences";
    if (storeroot::resolvedLinks(folder) != storeroot::resolvedLinks(folder.parent_path()) / "CaseReferences" ||
        fs::is_symlink(folder))
        throw RedactError(referenceLinkMessage);
    std::error_code missing;
    if (!fs::is_directory(fs::symlink_status(folder, missing))) return;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    if (files.size() > 10'000) throw RedactError(tooManyReferenceFilesMessage);
    int64_t total = 0;
    for (const fs::path& file : files) {
        std::optional<UUID> project = UUID::parse(file.stem().string());
        if (!project || storeroot::resolvedLinks(file) != file) throw RedactError(badReferenceFileMessage);
        const std::string bytes = PrivateFiles::read(file, 16'777'216);
        total += int64_t(bytes.size());
        if (total > 134'217'728) throw RedactError(referenceFilesTooLargeMessage);
        CaseReferenceJournal journal;
        try {
            journal = CaseReferenceJournal::decode(bytes);
        } catch (const JSONFieldError&) {
            throw RedactError(CaseReferenceJournal::invalidMessage);
        }
        if (journal.project != project->lowercaseString()) throw RedactError(otherCaseMessage);
        journal.validate();
        for (const CaseReferenceJournal::Edit& edit : journal.edits)
            for (const std::optional<CaseReference>* side : {&edit.before, &edit.after})
                if (*side)
                    for (const CaseReferenceAnchor* anchor : {&(*side)->from, &(*side)->to})
                        if (anchor->fingerprint == fingerprint && anchor->coordinateKind.value == "text")
                            versions.insert(anchor->coordinateKind.version);
    }
}

std::string extensionOf(const std::filesystem::path& source) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}
}  // namespace

TextExtractionVersion TextCoordinateOwnership::resolve(const std::filesystem::path& source,
                                                       const std::string& fingerprint,
                                                       const std::optional<DocumentJob>& job,
                                                       const std::filesystem::path& root,
                                                       std::optional<TextExtractionVersion> requested,
                                                       const std::shared_ptr<DocumentWorkLease>& lease) {
    if (!digest::isSHA256HexDigest(fingerprint) || (job && job->key.fingerprint != fingerprint))
        throw RedactError(identityMessage);
    std::set<TextExtractionVersion> versions;
    if (job) {
        versions.insert(job->key.extractionVersion);
    } else {
        AnalysisProgressStore progress(root / "Progress", root / "Projects", lease);
        for (TextExtractionVersion version : progress.loadTextProgress(fingerprint).versions) versions.insert(version);
        addCitationVersions(root, fingerprint, versions);
    }
    if (versions.size() > 1) throw RedactError(conflictMessage);
    const std::string extension = extensionOf(source);
    TextExtractionVersion result = !versions.empty() ? *versions.begin()
                                   : requested       ? *requested
                                                     : TextCoordinateConfiguration::defaultVersion(extension);
    if (!TextCoordinateConfiguration::fits(result, extension)) throw RedactError(formatMessage);
    return result;
}

void TextCoordinateOwnership::closeLeases(const std::vector<std::shared_ptr<DocumentWorkLease>>& leases) {
    for (auto lease = leases.rbegin(); lease != leases.rend(); ++lease)
        if (*lease) (*lease)->close();
}

}  // namespace velvane::core
