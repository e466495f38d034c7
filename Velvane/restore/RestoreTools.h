#pragma once
// Registers the restore sheet ("還原文件…", and a .vvrestore opened directly) and the recovery
// password sheet of a reversible export with the tool registry.
#include <functional>
#include <memory>

#include "Velvane/windows/ToolRegistry.h"

namespace velvane::app {
class AppModel;
}

namespace velvane::desktop {

using RestoreModelOf = std::function<std::shared_ptr<app::AppModel>(SessionHandle* session)>;
void registerRestoreTools(ToolRegistry& registry, RestoreModelOf modelOf);

}  // namespace velvane::desktop
