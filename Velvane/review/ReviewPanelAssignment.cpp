#include "Velvane/review/ReviewPanelAssignment.h"

namespace velvane::app {

PersonAssignment preparePanelAssignment(const AppModel& model, const core::ReviewGroup& group) {
    model.checkPersonAssignable(group.id);
    return PersonAssignment(model.job()->key, model.review(), group);
}

void applyPanelAssignment(AppModel& model, const PersonAssignment& assignment, const std::optional<UUID>& identity) {
    model.checkAssignmentCurrent(assignment.id);
    model.adoptPersonAssignment(assignment.apply(identity, model.job()->key, model.review()));
}

}  // namespace velvane::app
