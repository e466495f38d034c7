#include "Velvane/review/TextWorkspaceModel.h"

namespace velvane::desktop {

ProjectRoleNotifier& ProjectRoleNotifier::shared() {
    static ProjectRoleNotifier notifier;
    return notifier;
}

}  // namespace velvane::desktop
