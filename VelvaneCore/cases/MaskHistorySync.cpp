// Bringing one document's saved review in line with the case that holds it: every person group
// is bound to a case person (assigned, previously bound, a single unambiguous alias match or a new
// person), the bindings go into the review and the undo history is re-keyed to the new review.
#include <algorithm>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace {

std::string normalizedText(const std::string& text, const std::optional<PIIKind>& kind) {
    return kind ? EntitySemantics::normalized(text, *kind) : text;
}

const ProjectIdentity* personWithID(const CaseProject& project, const UUID& id) {
    for (const auto& person : project.identities)
        if (person.id == id) return &person;
    return nullptr;
}

bool hasAlias(const ProjectIdentity& person, const std::string& text) {
    return std::any_of(person.aliases.begin(), person.aliases.end(),
                       [&](const std::string& alias) { return sameText(alias, text); });
}

// Case persons of the group's kind whose aliases name the group's text: exact matches first,
// normalised matches only when there is no exact one.
std::vector<UUID> candidatesFor(const CaseProject& project, const ReviewGroup& group) {
    std::vector<UUID> exact;
    for (const auto& person : project.identities)
        if (person.kind == group.kind && hasAlias(person, group.canonical)) exact.push_back(person.id);
    if (!exact.empty()) return exact;
    std::string wanted = normalizedText(group.canonical, group.kind);
    std::vector<UUID> normalized;
    for (const auto& person : project.identities) {
        if (person.kind != group.kind) continue;
        bool matches = std::any_of(person.aliases.begin(), person.aliases.end(), [&](const std::string& alias) {
            return sameText(normalizedText(alias, group.kind), wanted);
        });
        if (matches) normalized.push_back(person.id);
    }
    return normalized;
}

// Persons already assigned to the document's other groups of the same kind and text.
std::set<UUID> takenPersons(const CaseProject& project, const std::string& fingerprint,
                            const std::vector<ReviewGroup>& groups, const ReviewGroup& group) {
    std::set<UUID> taken;
    for (const auto& other : groups) {
        if (other.id == group.id || other.kind != group.kind || other.canonical != group.canonical) continue;
        auto it = project.assignments.find(CaseProject::assignmentKey(fingerprint, other.id));
        if (it != project.assignments.end()) taken.insert(it->second);
    }
    return taken;
}

// The person a group binds to; nullopt when the group is skipped.
std::optional<UUID> personForGroup(CaseProject& project, const SavedDocumentReview& saved,
                                   const std::vector<ReviewGroup>& groups, const ReviewGroup& group) {
    const DocumentReview& review = saved.review;
    const std::string& fingerprint = saved.key.fingerprint;
    std::string key = CaseProject::assignmentKey(fingerprint, group.id);
    auto assigned = project.assignments.find(key);
    bool hasAssignment = assigned != project.assignments.end();
    if (hasAssignment && personWithID(project, assigned->second)) return assigned->second;

    if (review.inheritedIdentityStates && review.inheritedIdentityStates->count(group.id)) {
        if (!hasAssignment) return std::nullopt;
        throw RedactError("案件人物對應已遺失，未重新配對。");
    }

    if (review.projectBindings) {
        auto previous = review.projectBindings->find(group.id);
        if (previous != review.projectBindings->end()) {
            const ProjectBinding& binding = previous->second;
            const ProjectIdentity* person = hasAssignment ? nullptr : personWithID(project, binding.identity);
            bool adoptable = person && person->kind == group.kind && person->token == binding.token &&
                             person->canonical == binding.original && person->bindingDisplay() == binding.display;
            if (!adoptable) throw RedactError("沿用的案件人物已變更，未改配其他同名人物。");
            project.assignments[key] = person->id;
            return person->id;
        }
    }

    std::vector<UUID> candidates = candidatesFor(project, group);
    std::set<UUID> taken = takenPersons(project, fingerprint, groups, group);
    bool anyFree = std::any_of(candidates.begin(), candidates.end(), [&](const UUID& id) { return !taken.count(id); });
    UUID chosen;
    if (candidates.size() == 1 && !taken.count(candidates.front())) {
        chosen = candidates.front();
        for (auto& person : project.identities)
            if (person.id == chosen && std::find(person.aliases.begin(), person.aliases.end(), group.canonical) ==
                                           person.aliases.end())
                person.aliases.push_back(group.canonical);
    } else {
        chosen = project.appendIdentity(group.kind, group.canonical, "sheet").id;
        if (anyFree) project.ambiguous.insert(key);
    }
    project.assignments[key] = chosen;
    return chosen;
}

std::optional<MaskEditHistory> rekeyedHistory(const SavedDocumentReview& saved, const DocumentReview& changed) {
    if (!saved.maskHistory) return std::nullopt;
    const MaskEditHistory& history = *saved.maskHistory;
    if (!history.matches(saved.key, saved.review, saved.removedPages))
        throw RedactError("復原紀錄與原決定不符，未同步案件。");
    if (history.content.undo.size() + history.content.redo.size() > MaskEditHistory::entryLimit)
        throw RedactError("復原紀錄超過 200 步上限。");
    MaskEditHistory rekeyed;
    MaskEditHistory::Content& content = rekeyed.content;
    bool legacy = saved.key.extractionVersion == TextExtractionVersion::legacy;
    content.version = legacy ? 2 : 3;
    if (!legacy) content.extractionVersion = saved.key.extractionVersion;
    content.fingerprint = saved.key.fingerprint;
    content.configuration = saved.key.configuration;
    content.reviewSignature = changed.signature();
    content.removedPages = std::vector<int64_t>(saved.removedPages.begin(), saved.removedPages.end());
    content.undo = history.content.undo;
    content.redo = history.content.redo;
    rekeyed.checksum = MaskEditHistory::checksumOf(content);
    return rekeyed;
}

}  // namespace

SavedDocumentReview ProjectStore::syncMaskHistory(std::vector<CaseProject>& cases, const SavedDocumentReview& saved) {
    const std::string& fingerprint = saved.key.fingerprint;
    auto owner = std::find_if(cases.begin(), cases.end(), [&](const CaseProject& project) {
        return std::any_of(project.documents.begin(), project.documents.end(),
                           [&](const ProjectDocument& d) { return d.fingerprint == fingerprint; });
    });
    if (owner == cases.end()) {
        if (!saved.review.projectID) return saved;
        throw RedactError("此文件的案件對照已遺失，停止處理。");
    }
    if (saved.review.projectID && *saved.review.projectID != owner->id)
        throw RedactError("文件的案件身分與目前歸屬不符。");

    CaseProject project = *owner;
    std::vector<ReviewGroup> groups = saved.review.groups();
    std::map<UUID, ProjectBinding> bindings;
    for (const auto& group : groups) {
        bool hasText = std::any_of(group.occurrences.begin(), group.occurrences.end(),
                                   [](const Mask& mask) { return mask.originalText.has_value(); });
        if (!hasText) continue;
        auto personID = personForGroup(project, saved, groups, group);
        if (!personID) continue;
        const ProjectIdentity* person = personWithID(project, *personID);
        std::string key = CaseProject::assignmentKey(fingerprint, group.id);
        bindings[group.id] =
            ProjectBinding{person->id, person->token, person->canonical, person->bindingDisplay(), project.ambiguous.count(key) > 0};
    }

    DocumentReview changed = saved.review;
    std::set<int64_t> changedPages = changed.applyProjectBindings(project.id, bindings);
    for (auto& document : project.documents)
        if (document.fingerprint == fingerprint) document.source = saved.key.source;
    std::optional<MaskEditHistory> history = rekeyedHistory(saved, changed);
    *owner = std::move(project);

    std::set<int64_t> reviewed;
    for (int64_t page : saved.reviewed)
        if (!changedPages.count(page)) reviewed.insert(page);
    return SavedDocumentReview(saved.key, std::move(changed), saved.issues, std::move(reviewed), saved.removedPages,
                               std::move(history), saved.maskHistoryWasDiscarded);
}

std::string ProjectStore::reversibleOutputRecord(const SavedDocumentReview& saved) { return saved.decisionDigest(); }

void ProjectStore::verifyReviewForExport(const SavedDocumentReview& saved) const {
    if (!saved.review.projectID) return;
    SavedDocumentReview synced =
        update([&](Catalog& catalog) { return syncMaskHistory(catalog.projects, saved); });
    if (reversibleOutputRecord(synced) != reversibleOutputRecord(saved) || saved.review.hasUnconfirmedBindings())
        throw RedactError(casePersonsChangedMessage);
}

}  // namespace velvane::core
