#include "Velvane/windows/SharedShutdown.h"

#include "Velvane/windows/QtMainActorExecutor.h"

namespace velvane::desktop {

core::PendingWorkShutdown& sharedPendingWork() {
    static core::PendingWorkShutdown* registry = new core::PendingWorkShutdown(QtMainActorExecutor::shared());
    return *registry;
}

}  // namespace velvane::desktop
