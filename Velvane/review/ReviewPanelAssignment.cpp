#include "Velvane/review/ReviewPanelAssignment.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::app {

namespace {

bool canAssign(const AppModel& model, const UUID& group) {
    return !model.busy() && model.job() && model.pendingPersonIDs().contains(group);
}

}  // namespace

PersonAssignment preparePanelAssignment(const AppModel& model, const core::ReviewGroup& group) {
    if (!canAssign(model, group.id)) throw core::RedactError("請選擇保留頁面上的待確認人物。");
    return PersonAssignment(model.job()->key, model.review(), group);
}

void applyPanelAssignment(AppModel& model, const PersonAssignment& assignment, const std::optional<UUID>& identity) {
    if (!canAssign(model, assignment.id)) throw core::RedactError("文件已變更，請重新開啟清單。");
    core::SavedDocumentReview saved = assignment.apply(identity, model.job()->key, model.review());
    model.adoptSavedWork(*model.job(), saved, model.warnings());
    model.setOutput(std::nullopt);
}

}  // namespace velvane::app
