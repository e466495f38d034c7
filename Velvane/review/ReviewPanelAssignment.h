#pragma once
// The session's two steps of a case-person assignment from the review panel: the session's guards
// around the shared preparation and application, and installing the stored result.
#include <optional>

#include "Velvane/session/AppModel.h"
#include "Velvane/session/PersonAssignment.h"

namespace velvane::app {

// Refuses with "請選擇保留頁面上的待確認人物。" while busy, without a document job or when the
// group is no longer pending.
PersonAssignment preparePanelAssignment(const AppModel& model, const core::ReviewGroup& group);
// Refuses with "文件已變更，請重新開啟清單。" under the same conditions; installs the saved review.
void applyPanelAssignment(AppModel& model, const PersonAssignment& assignment, const std::optional<UUID>& identity);

}  // namespace velvane::app
