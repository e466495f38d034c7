#pragma once
// Person groups of a copied page and the rules that its person decisions must keep, against the
// page's masks and against the case that receives the page.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"

namespace velvane::core::CopiedIdentityService {

// Masks of kind "name" with a non-empty original text, by group key ("entity:<entityId>" or
// "mask:<id>"), each group in list order.
std::map<std::string, std::vector<PageTransferSnapshot::Mask>> personGroups(
    const std::vector<PageTransferSnapshot::Mask>& masks);
// Not empty, at most 65,536 bytes, no control or format character.
bool isStorableText(std::string_view text);
// The mask with the decision's replacement and role.
PageTransferSnapshot::Mask mask(PageTransferSnapshot::Mask mask, const CopiedIdentityDecision& decision);
// Throws RedactError when the decisions do not agree with the page's masks.
void validate(const std::optional<std::vector<CopiedIdentityDecision>>& decisions,
              const std::vector<PageTransferSnapshot::Mask>& masks);
// Throws RedactError when a decision bound to a case person does not fit the given case.
void validate(const std::optional<std::vector<CopiedIdentityDecision>>& decisions, const CaseProject* project);

}  // namespace velvane::core::CopiedIdentityService
