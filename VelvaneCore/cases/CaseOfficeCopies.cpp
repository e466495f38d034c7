// Linking an Office original and the working PDF it is reviewed through to one case.
#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core {

using namespace catalogsteps;

namespace {

const CaseProject* firstHolder(const ProjectStore::Catalog& catalog, const std::string& fingerprint) {
    for (const CaseProject& project : catalog.projects)
        if (holds(project, fingerprint)) return &project;
    return nullptr;
}

}  // namespace

std::optional<UUID> ProjectStore::linkOfficeWorkingCopy(const std::string& sourceURL,
                                                        const OfficeReviewImportResult& copy,
                                                        const std::optional<UUID>& preferredProject) const {
    const char* changed = "Office 原件或工作副本已變更，未連結案件。";
    std::optional<std::filesystem::path> source = fileurl::decode(sourceURL);
    std::optional<std::filesystem::path> output = fileurl::decode(copy.output);
    if (!source || !output) throw RedactError(changed);
    const std::string sourceExt = documentformats::lowercasedExtension(*source);
    if ((sourceExt != "docx" && sourceExt != "xlsx" && sourceExt != "pptx") || documentformats::lowercasedExtension(*output) != "pdf")
        throw RedactError(changed);
    // Digests before the lock; read errors pass through.
    if (FileDigest::sha256(*source) != copy.sourceFingerprint || FileDigest::sha256(*output) != copy.fingerprint)
        throw RedactError(changed);

    return update([&](Catalog& catalog) -> std::optional<UUID> {
        const CaseProject* sourceOwner = firstHolder(catalog, copy.sourceFingerprint);
        const CaseProject* copyOwner = firstHolder(catalog, copy.fingerprint);
        std::optional<UUID> target = sourceOwner ? std::optional<UUID>(sourceOwner->id) : preferredProject;
        if (copyOwner && (!target || copyOwner->id != *target))
            throw RedactError("Office 工作副本已屬於其他案件，未接續或改配；請從正確案件開啟。");
        if (!target) return std::nullopt;
        CaseProject* project = findCase(catalog, *target);
        if (!project) throw RedactError("案件已變更，未連結工作副本。");
        if (isSavedOutput(catalog, copy.sourceFingerprint) || isSavedOutput(catalog, copy.fingerprint))
            throw RedactError("這是已匯出的副本，不能登記為待遮蔽原件。");
        enterDocument(*project, sourceURL, copy.sourceFingerprint);
        enterDocument(*project, copy.output, copy.fingerprint);
        if (!project->officeWorkingCopies) project->officeWorkingCopies.emplace();
        (*project->officeWorkingCopies)[copy.sourceFingerprint] = copy.fingerprint;
        project->updatedAt = clock::referenceDateNow();
        return project->id;
    });
}

}  // namespace velvane::core
