// The review of new work rebuilt from the snapshots of its pages: every mask with its decision
// marked as inherited, persons and bindings taken only from what the snapshots state.
#include <unordered_map>
#include <unordered_set>

#include "VelvaneCore/records/IdentityRole.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/CopiedIdentityService.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

namespace {
// What the first mask of an entity stated; later masks of the entity must say the same.
struct EntityFacts {
    std::optional<PIIKind> kind;
    std::string role;
    std::optional<std::string> replacement;
    std::string state;
    std::optional<ProjectBinding> binding;
};

void checkPages(const std::vector<PageTransferSnapshot>& pages) {
    const RedactError incomplete("新工作頁面必須完整、連續且屬於相同文件。");
    if (pages.empty()) throw incomplete;
    const auto count = int64_t(pages.size());
    if (pages.front().sourcePageCount != count) throw incomplete;
    for (int64_t i = 0; i < count; ++i) {
        const auto& page = pages[size_t(i)];
        if (page.sourcePage != i || page.sourceFingerprint != pages.front().sourceFingerprint ||
            page.sourcePageCount != count)
            throw incomplete;
    }
}

ProjectBinding bindingFor(const ProjectIdentity& person) {
    return ProjectBinding{person.id, person.token, person.canonical,
                          person.kind == PIIKind::name ? person.readableLabel() : "〔已遮蔽〕", false};
}
}  // namespace

DocumentReview DocumentReview::newWork(const std::vector<PageTransferSnapshot>& pages, const CaseProject* project,
                                       bool retainNameEnding, std::set<std::string> allowedOrganizations,
                                       std::optional<bool> reversibleOutput, std::stop_token stop) {
    checkPages(pages);
    DocumentReview review;
    review.reversibleOutput = reversibleOutput;
    review.retainNameEnding = retainNameEnding;
    review.allowedOrganizations = std::move(allowedOrganizations);
    review.groupRoles.emplace();
    review.projectBindings.emplace();
    if (project) review.projectID = project->id;

    const std::optional<std::string> caseID =
        project ? std::optional<std::string>(project->id.lowercaseString()) : std::nullopt;
    std::unordered_set<UUID> maskIDs;
    std::unordered_map<UUID, EntityFacts> facts;
    std::unordered_map<std::string, UUID> lastUserOfCode;

    for (const auto& page : pages) {
        if (stop.stop_requested()) throw OperationCancelled();
        page.requireProject(caseID);
        CopiedIdentityService::validate(page.identityDecisions, project);
        for (const auto& source : page.masks) {
            const RedactError unmapped("新工作必須先重映標記與人物識別。");
            const auto maskID = UUID::parse(source.id);
            if (!maskID || !maskIDs.insert(*maskID).second) throw unmapped;
            const auto entityID = UUID::parse(source.entityId.value_or(source.id));
            if (!entityID) throw unmapped;

            const std::optional<PIIKind> kind = piikind::fromRawValue(source.kind);
            const std::string key = source.entityId ? "entity:" + *source.entityId : "mask:" + source.id;
            const CopiedIdentityDecision* decision = nullptr;
            if (page.identityDecisions)
                for (const auto& d : *page.identityDecisions)
                    if (d.groupKey == key) {
                        decision = &d;
                        break;
                    }

            const std::string role = decision ? decision->role : source.role.value_or("");
            identityrole::validate(role);

            std::optional<std::string> personID;
            if (!decision)
                personID = source.projectPersonId;
            else if (decision->state == "project")
                personID = decision->personId;
            std::optional<ProjectBinding> binding;
            if (personID) {
                const ProjectIdentity* person = project ? project->identity(*personID) : nullptr;
                if (!person || person->kind != kind) throw RedactError("新工作的人物對應不在目前案件內。");
                binding = bindingFor(*person);
            }
            const std::string state = decision ? decision->state : (binding ? "project" : "local");

            if (kind == PIIKind::name && source.replacement && !source.replacement->empty()) {
                auto user = lastUserOfCode.find(*source.replacement);
                if (user != lastUserOfCode.end() && user->second != *entityID) {
                    const auto other = review.binding(user->second);
                    if (!binding || !other || other->identity != binding->identity)
                        throw RedactError("不同人物使用相同代號，請先在來源指定一致的人物與代號。");
                }
                lastUserOfCode[*source.replacement] = *entityID;
            }

            auto known = facts.find(*entityID);
            if (known == facts.end()) {
                review.entities.push_back(Entity{*entityID, kind, source.originalText.value_or("手動框選範圍"),
                                                 std::nullopt, source.replacement});
                facts.emplace(*entityID, EntityFacts{kind, role, source.replacement, state, binding});
                if (!role.empty()) (*review.groupRoles)[*entityID] = role;
                if (binding)
                    (*review.projectBindings)[*entityID] = *binding;
                else
                    review.projectBindings->erase(*entityID);
                if (state == "pending" || state == "detached") {
                    if (!review.inheritedIdentityStates) review.inheritedIdentityStates.emplace();
                    (*review.inheritedIdentityStates)[*entityID] = *inheritedidentitystate::fromRawValue(state);
                }
            } else {
                const EntityFacts& first = known->second;
                if (first.kind != kind || first.role != role || first.replacement != source.replacement ||
                    first.state != state || review.binding(*entityID) != binding)
                    throw RedactError("同一人物的代號、角色或案件對應不一致，請先在來源確認。");
            }

            if (binding && (!source.replacement || *source.replacement != binding->display))
                throw RedactError("新工作代號與已確認案件人物不符。");

            Mask mask;
            mask.id = *maskID;
            mask.page = page.sourcePage;
            mask.bounds = source.bounds.rect();
            mask.kind = kind;
            mask.reason = source.reason;
            mask.enabled = source.enabled;
            mask.replacement = source.replacement;
            mask.padding = source.padding;
            mask.originalText = source.originalText;
            mask.context = source.context;
            review.membership[mask.id] = *entityID;
            review.explicitDecisions[mask.id] = mask.enabled;
            if (!review.inheritedDecisions) review.inheritedDecisions.emplace();
            review.inheritedDecisions->insert(mask.id);
            review.masks.push_back(std::move(mask));
        }
    }
    return review;
}

}  // namespace velvane::core
