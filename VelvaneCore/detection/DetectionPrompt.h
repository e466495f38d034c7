#pragma once
// The prompt that asks the local language model for personal values in one group of lines.
// Its input lines carry "id" (L1, L2, …); the model answers with "lineID" (see QwenOutput).
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core {

// The keys (raw values) of the categories, in the set's order.
std::vector<std::string> detectionCategoryKeys(const std::set<PIIKind>& categories);
// Head, sorted category keys, body, the lines as compact JSON, tail. Only id, text and field
// label of a line are sent.
std::string detectionPrompt(const std::vector<TextRegion>& lines, const std::set<PIIKind>& categories);

// The fixed pieces, for checks of the contract.
const std::string& detectionPromptHead();
const std::string& detectionPromptBody();
const std::string& detectionPromptTail();

}  // namespace velvane::core
