#include "Velvane/review/rules/SheetEntries.h"

#include "Velvane/review/rules/ReviewListRules.h"

namespace velvane::app::sheetentries {

using core::PIIKind;

std::vector<Entry> assignmentChoices(const core::CaseProject& project) {
    std::vector<Entry> entries;
    for (const core::ProjectIdentity& identity : project.identities) {
        if (identity.kind != PIIKind::name) continue;
        std::string text = identity.canonical + " → " + identity.readableLabel();
        if (identity.role && !identity.role->empty()) text += " · " + *identity.role;
        entries.push_back({identity.id, std::move(text)});
    }
    return entries;
}

std::string assignmentSubtitle(const core::CaseProject& project, const std::string& original) {
    return project.name + " · " + original;
}

std::vector<Entry> mergeTargets(const std::vector<core::ReviewGroup>& groups, const core::ReviewGroup& source) {
    std::vector<Entry> entries;
    for (const core::ReviewGroup& group : groups)
        if (group.kind == PIIKind::name && group.id != source.id)
            entries.push_back({group.id, group.canonical + " → " + group.replacement.value_or("")});
    return entries;
}

std::string mergeSentence(const core::ReviewGroup& source) {
    return "將「" + reviewlist::joinedOriginalTexts(source) + "」的全部 " + std::to_string(source.occurrences.size()) +
           " 處，合併到下列人物。沿用對方代號，各處原本的遮蔽／保留設定不變。";
}

}  // namespace velvane::app::sheetentries
