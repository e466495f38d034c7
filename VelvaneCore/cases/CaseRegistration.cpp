// The case side of a new-document commit: new documents join their case only with every
// recognised person bound, explicitly and confirmed, to a case person; never by name.
#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"

namespace velvane::core {

namespace {

constexpr const char* mismatchMessage = "新文件已有案件歸屬或人物對應不符。";
constexpr const char* unboundMessage = "來源人物尚未明確指定，未自動配對同名人物。";

bool carriesText(const ReviewGroup& group) {
    return std::any_of(group.occurrences.begin(), group.occurrences.end(),
                       [](const Mask& mask) { return mask.originalText.has_value(); });
}

// The case person the group is bound to, when the binding agrees with the person exactly.
const ProjectIdentity& boundPerson(const CaseProject& project, const DocumentReview& review,
                                   const ReviewGroup& group) {
    std::optional<ProjectBinding> binding = review.binding(group.id);
    if (!binding || binding->needsConfirmation) throw RedactError(unboundMessage);
    auto person = std::find_if(project.identities.begin(), project.identities.end(),
                               [&](const ProjectIdentity& p) { return p.id == binding->identity; });
    if (person == project.identities.end() || person->kind != group.kind || person->canonical != binding->original ||
        person->token != binding->token || binding->display != person->bindingDisplay())
        throw RedactError(unboundMessage);
    for (const std::string& text : group.originalTexts())
        if (std::find(person->aliases.begin(), person->aliases.end(), text) == person->aliases.end())
            throw RedactError(unboundMessage);
    return *person;
}

}  // namespace

InitializationWrite ProjectStore::registerNewDocuments(
    const std::vector<std::pair<DocumentJob, DocumentReview>>& documents,
    const std::optional<CaseProject>& project) const {
    InitializationWrite write{initialization::catalogPath, std::nullopt, std::nullopt};
    Catalog catalog;
    struct stat info{};
    if (::lstat(catalogPath().c_str(), &info) == 0) {
        write.before = PrivateFiles::read(catalogPath(), catalogLimit);
        catalog = Catalog::decode(*write.before);
    }

    std::set<std::string> fingerprints;
    for (const auto& [job, review] : documents) fingerprints.insert(job.key.fingerprint);
    if (catalog.version != 1 || documents.empty() || fingerprints.size() != documents.size())
        throw RedactError(mismatchMessage);
    for (const CaseProject& other : catalog.projects)
        for (const ProjectDocument& document : other.documents)
            if (fingerprints.count(document.fingerprint)) throw RedactError(mismatchMessage);
    const std::optional<UUID> projectID = project ? std::optional<UUID>(project->id) : std::nullopt;
    for (const auto& [job, review] : documents)
        if (review.projectID != projectID) throw RedactError(mismatchMessage);

    if (!project) {
        write.after = write.before;
        return write;
    }
    CaseProject* stored = catalogsteps::findCase(catalog, project->id);
    if (!stored || stored->contractSignature() != project->contractSignature())
        throw RedactError("案件已變更，請重新整理。");
    for (const auto& [job, review] : documents) {
        for (const ReviewGroup& group : review.groups()) {
            if (!carriesText(group)) continue;
            if (review.inheritedIdentityStates && review.inheritedIdentityStates->count(group.id)) continue;
            const ProjectIdentity& person = boundPerson(*stored, review, group);
            stored->assignments[CaseProject::assignmentKey(job.key.fingerprint, group.id)] = person.id;
        }
        stored->documents.push_back(ProjectDocument{job.key.fingerprint, job.key.source, {}, {}, {}});
    }
    stored->updatedAt = clock::referenceDateNow();
    write.after = catalog.encode();
    return write;
}

}  // namespace velvane::core
