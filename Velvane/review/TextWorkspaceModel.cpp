#include "Velvane/review/TextWorkspaceModel.h"

namespace velvane::app {

ProjectRoleNotifier& ProjectRoleNotifier::shared() {
    static ProjectRoleNotifier notifier;
    return notifier;
}

}  // namespace velvane::app
