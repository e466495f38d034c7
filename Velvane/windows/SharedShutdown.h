#pragma once
// The process's one registry of pending work, driven by the GUI thread.
#include "VelvaneCore/foundation/PendingWorkShutdown.h"

namespace velvane::desktop {

core::PendingWorkShutdown& sharedPendingWork();

}  // namespace velvane::desktop
