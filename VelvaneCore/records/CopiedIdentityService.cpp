#include "VelvaneCore/records/CopiedIdentityService.h"

#include <set>

#include "VelvaneCore/records/IdentityRole.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::CopiedIdentityService {

using SnapshotMask = PageTransferSnapshot::Mask;

namespace {
std::string groupKey(const SnapshotMask& mask) {
    return mask.entityId ? "entity:" + *mask.entityId : "mask:" + mask.id;
}

bool isLowercaseUUID(const std::optional<std::string>& text) {
    if (!text) return false;
    auto id = UUID::parse(*text);
    return id && id->lowercaseString() == *text;
}

bool storable(const std::optional<std::string>& text) { return text && isStorableText(*text); }
}  // namespace

std::map<std::string, std::vector<SnapshotMask>> personGroups(const std::vector<SnapshotMask>& masks) {
    std::map<std::string, std::vector<SnapshotMask>> groups;
    for (const auto& mask : masks) {
        if (mask.kind != "name" || !mask.originalText || mask.originalText->empty()) continue;
        groups[groupKey(mask)].push_back(mask);
    }
    return groups;
}

bool isStorableText(std::string_view text) {
    return !text.empty() && text.size() <= 65536 && !snapshottext::hasControlCharacter(text);
}

SnapshotMask mask(SnapshotMask mask, const CopiedIdentityDecision& decision) {
    if (decision.state == "project")
        mask.replacement = decision.display;
    else if (decision.state == "detached")
        mask.replacement.reset();
    if (decision.role.empty())
        mask.role.reset();
    else
        mask.role = decision.role;
    return mask;
}

void validate(const std::optional<std::vector<CopiedIdentityDecision>>& decisions,
              const std::vector<SnapshotMask>& masks) {
    if (!decisions) return;
    const auto groups = personGroups(masks);
    std::set<std::string> keys;
    if (decisions->size() > 20000) throw RedactError("貼入頁人物對應重複或過多。");
    for (const auto& decision : *decisions)
        if (!keys.insert(decision.groupKey).second) throw RedactError("貼入頁人物對應重複或過多。");
    for (const auto& decision : *decisions) {
        identityrole::validate(decision.role);
        auto group = groups.find(decision.groupKey);
        const bool knownState =
            decision.state == "pending" || decision.state == "detached" || decision.state == "project";
        if (group == groups.end() || !knownState) throw RedactError("貼入頁人物群組或指定狀態無效。");
        if (decision.state == "project") {
            bool ok = isLowercaseUUID(decision.targetProjectId) && isLowercaseUUID(decision.personId) &&
                      storable(decision.token) && storable(decision.original) && storable(decision.display);
            for (const auto& m : group->second)
                if (!m.replacement || !decision.display || *m.replacement != *decision.display) ok = false;
            if (!ok) throw RedactError("貼入頁案件人物或顯示代號不一致。");
        } else {
            bool ok = !decision.targetProjectId && !decision.personId && !decision.token && !decision.original &&
                      !decision.display;
            if (decision.state == "detached")
                for (const auto& m : group->second)
                    if (m.replacement) ok = false;
            if (!ok) throw RedactError("解除人物關係後仍有案件資料或代號。");
        }
        for (const auto& m : group->second)
            if (m.role.value_or("") != decision.role) throw RedactError("貼入頁人物角色與標記不一致。");
    }
}

void validate(const std::optional<std::vector<CopiedIdentityDecision>>& decisions, const CaseProject* project) {
    if (!decisions) return;
    const RedactError mismatch("貼入頁人物不屬於目前案件，或案件代號已變更；請重新指定人物。");
    for (const auto& decision : *decisions) {
        if (decision.state != "project") continue;
        if (!project || !decision.targetProjectId || *decision.targetProjectId != project->id.lowercaseString())
            throw mismatch;
        const ProjectIdentity* person = decision.personId ? project->identity(*decision.personId) : nullptr;
        if (!person || person->kind != PIIKind::name) throw mismatch;
        if (decision.token != person->token || decision.original != person->canonical ||
            decision.display != person->readableLabel())
            throw mismatch;
    }
}

}  // namespace velvane::core::CopiedIdentityService
