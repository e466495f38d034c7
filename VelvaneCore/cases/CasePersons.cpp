// The catalog steps that add case persons, bind detected groups to them and set their roles.
#include <algorithm>

#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/records/IdentityRole.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::core {

using namespace catalogsteps;

namespace {

constexpr size_t personTextLimit = 65'536;

ProjectIdentity* namePerson(CaseProject& project, const UUID& id) {
    for (ProjectIdentity& person : project.identities)
        if (person.id == id && person.kind == PIIKind::name) return &person;
    return nullptr;
}

// The first person without a kind of that text, made (with the label) when missing.
ProjectIdentity kindlessPersonOf(CaseProject& project, const std::string& text, const std::string& label) {
    for (const ProjectIdentity& person : project.identities)
        if (!person.kind && person.canonical == text) return person;
    ProjectIdentity person = project.appendIdentity(std::nullopt, text, label);
    project.updatedAt = clock::referenceDateNow();
    return person;
}

}  // namespace

ProjectStore::AddedPerson ProjectStore::addPerson(const std::string& fingerprint, const UUID& caseID,
                                                  const std::string& expectedSignature, const std::string& text,
                                                  std::stop_token stop) const {
    if (!digest::isSHA256HexDigest(fingerprint) || unicode::trimmed(text).empty() ||
        text.size() > personTextLimit || unicode::containsControlOrFormat(text))
        throw RedactError("新增人物原文無效。");
    return update([&](Catalog& catalog) {
        CaseProject* owner = nullptr;
        int owners = 0;
        for (CaseProject& project : catalog.projects)
            if (holds(project, fingerprint)) {
                owner = &project;
                ++owners;
            }
        if (owners != 1 || owner->id != caseID || owner->contractSignature() != expectedSignature)
            throw RedactError("案件已變更，未新增人物。");
        if (stop.stop_requested()) throw OperationCancelled();
        ProjectIdentity person = owner->appendIdentity(PIIKind::name, text, "sheet");
        owner->updatedAt = clock::referenceDateNow();
        return AddedPerson{person, owner->contractSignature()};
    });
}

void ProjectStore::assignIdentity(const UUID& caseID, const std::string& fingerprint, const ReviewGroup& group,
                                  const std::optional<std::string>& expectedSignature,
                                  const std::optional<UUID>& personID) const {
    update([&](Catalog& catalog) {
        CaseProject* project = findCase(catalog, caseID);
        if (!project || !holds(*project, fingerprint) || group.kind != PIIKind::name)
            throw RedactError("人物指定與案件不符。");
        if (expectedSignature && project->contractSignature() != *expectedSignature)
            throw RedactError("案件人物已變更，請重新開啟清單再指定。");
        UUID assigned;
        if (!personID) {
            assigned = project->appendIdentity(PIIKind::name, group.canonical, "sheet").id;
        } else {
            ProjectIdentity* person = namePerson(*project, *personID);
            if (!person) throw RedactError("人物不屬於此案件。");
            for (const std::string& original : group.originalTexts())
                if (std::find(person->aliases.begin(), person->aliases.end(), original) == person->aliases.end())
                    person->aliases.push_back(original);
            assigned = person->id;
        }
        const std::string key = CaseProject::assignmentKey(fingerprint, group.id);
        project->assignments[key] = assigned;
        project->ambiguous.erase(key);
        project->updatedAt = clock::referenceDateNow();
    });
}

void ProjectStore::setIdentityRole(const UUID& caseID, const UUID& personID, const std::string& role,
                                   const std::optional<RoleContext>& context) const {
    identityrole::validate(role);
    update([&](Catalog& catalog) {
        CaseProject* project = findCase(catalog, caseID);
        ProjectIdentity* person = project ? namePerson(*project, personID) : nullptr;
        if (!person) throw RedactError("人物不屬於此案件。");
        if (context && (!holds(*project, context->fingerprint) ||
                        !project->isAssigned(context->fingerprint, context->group, personID) ||
                        person->role.value_or("") != context->expectedRole))
            throw RedactError("人物對應或角色已變更，請核對最新清單後再指定。");
        person->role = role.empty() ? std::nullopt : std::optional<std::string>(role);
        project->updatedAt = clock::referenceDateNow();
    });
}

ProjectBinding ProjectStore::manualBoxBinding(const UUID& caseID, const std::string& text) const {
    if (text.empty()) throw RedactError("手動畫框沒有可對應的文字。");
    return update([&](Catalog& catalog) {
        CaseProject* project = findCase(catalog, caseID);
        if (!project) throw RedactError("找不到專案。");
        ProjectIdentity person = kindlessPersonOf(*project, text, "manual");
        return ProjectBinding{person.id, person.token, person.canonical, person.token, false};
    });
}

std::pair<std::string, std::string> ProjectStore::kindlessPerson(const UUID& caseID, const std::string& text) const {
    return update([&](Catalog& catalog) {
        CaseProject* project = findCase(catalog, caseID);
        if (!project) throw RedactError("找不到專案。");
        ProjectIdentity person = kindlessPersonOf(*project, text, "sheet");
        return std::make_pair(person.token, person.canonical);
    });
}

}  // namespace velvane::core
