#pragma once
// What the case commands that share one option set have in common.
#include <set>
#include <string>

#include "VelvaneCore/platform/UUID.h"
#include "command-line/dispatcher/CommandTable.h"

namespace velvane::cli {

// --project, --files-json, --group, --person, --directory and the flag --include-text.
const std::set<std::string>& sharedCaseOptions();
// The shared set checked, then --project read as a case id ("無效的專案 UUID。").
core::UUID sharedCaseID(const CommandContext& context);

}  // namespace velvane::cli
