#pragma once
// Registers what this folder contributes to the tool registry: the review panel of the page pane
// and the public organisations sheet. The caller says how to reach a window's session model.
#include <functional>
#include <memory>

#include "Velvane/session/AppModel.h"
#include "Velvane/windows/ToolRegistry.h"

namespace velvane::app {

using SessionModelOf = std::function<std::shared_ptr<AppModel>(desktop::SessionHandle* session)>;
void registerReviewTools(desktop::ToolRegistry& registry, SessionModelOf modelOf);

}  // namespace velvane::app
