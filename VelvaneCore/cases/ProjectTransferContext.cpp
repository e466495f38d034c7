// The case look-ups of page transfer: which case holds a document and whether the persons its
// review names still agree with that case.
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace {

const char* const caseChanged = "案件人物已變更，請重新開啟來源文件確認後複製。";
const char* const mappingChanged = "案件人物對應已變更，請重新開啟來源文件確認後複製。";
const char* const inheritedChanged = "沿用人物狀態已變更，請重新開啟文件後複製。";

bool hasOriginalText(const ReviewGroup& group) {
    for (const Mask& mask : group.occurrences)
        if (mask.originalText && !mask.originalText->empty()) return true;
    return false;
}

const ProjectIdentity* personWithID(const CaseProject& project, const UUID& id) {
    for (const ProjectIdentity& person : project.identities)
        if (person.id == id) return &person;
    return nullptr;
}

void checkInherited(const CaseProject& project, const DocumentReview& review, const ReviewGroup& group,
                    const std::string& key, InheritedIdentityState state) {
    bool bound = review.projectBindings && review.projectBindings->count(group.id);
    bool replaced = false;
    for (const Mask& mask : group.occurrences) replaced = replaced || mask.replacement.has_value();
    if (project.assignments.count(key) || bound || (state == InheritedIdentityState::detached && replaced))
        throw RedactError(inheritedChanged);
}

// The role of the case person a mapped group stands for.
std::string mappedRole(const CaseProject& project, const DocumentReview& review, const ReviewGroup& group,
                       const std::string& key) {
    auto assigned = project.assignments.find(key);
    if (assigned == project.assignments.end()) throw RedactError(mappingChanged);
    const ProjectIdentity* person = personWithID(project, assigned->second);
    if (!person || !review.projectBindings) throw RedactError(mappingChanged);
    auto binding = review.projectBindings->find(group.id);
    if (binding == review.projectBindings->end() || project.ambiguous.count(key)) throw RedactError(mappingChanged);
    const ProjectBinding& b = binding->second;
    if (b.identity != person->id || b.token != person->token || b.original != person->canonical)
        throw RedactError(mappingChanged);
    if (b.display != person->bindingDisplay()) throw RedactError(mappingChanged);
    for (const Mask& mask : group.occurrences)
        if (!mask.replacement || *mask.replacement != b.display) throw RedactError(mappingChanged);
    return person->role.value_or("");
}

}  // namespace

ProjectStore::Ownership ProjectStore::copiedIdentityContext(const std::string& fingerprint) const {
    return projectOwning(fingerprint);
}

ProjectStore::TransferContext ProjectStore::transferContext(const std::string& fingerprint,
                                                            const SavedDocumentReview* saved) const {
    Ownership owner;
    try {
        owner = projectOwning(fingerprint);
    } catch (const RedactError& error) {
        if (error.description() == "文件同時屬於多個案件，請先整理歸屬。")
            throw RedactError("來源同時屬於多個案件，請先整理歸屬。");
        throw;
    }
    TransferContext context;
    if (owner.project) {
        context.projectId = owner.project->id.lowercaseString();
        context.signature = owner.contractSignature;
    }
    if (!saved) return context;
    const DocumentReview& review = saved->review;
    std::optional<UUID> ownerID = owner.project ? std::optional<UUID>(owner.project->id) : std::nullopt;
    if (review.projectID != ownerID || review.hasUnconfirmedBindings()) throw RedactError(caseChanged);
    if (!owner.project) return context;
    for (const ReviewGroup& group : review.groups()) {
        if (!hasOriginalText(group)) continue;
        std::string key = CaseProject::assignmentKey(fingerprint, group.id);
        if (auto state = review.identityState(group.id)) {
            checkInherited(*owner.project, review, group, key, *state);
            continue;
        }
        context.roles[group.id] = mappedRole(*owner.project, review, group, key);
    }
    return context;
}

}  // namespace velvane::core
