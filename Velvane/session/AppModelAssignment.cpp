#include "Velvane/session/AppModel.h"

namespace velvane::app {

PersonAssignment AppModel::personAssignment(const core::ReviewGroup& group) const {
    checkPersonAssignable(group.id);
    return PersonAssignment(job()->key, review(), group);
}

void AppModel::applyPersonAssignment(const PersonAssignment& assignment, const std::optional<UUID>& identity) {
    checkAssignmentCurrent(assignment.id);
    adoptPersonAssignment(assignment.apply(identity, job()->key, review()));
}

}  // namespace velvane::app
