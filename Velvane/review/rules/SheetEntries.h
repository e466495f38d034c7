#pragma once
// The entries the merge and assignment sheets offer.
#include <string>
#include <vector>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::app::sheetentries {

struct Entry {
    core::UUID id;
    std::string text;
    bool operator==(const Entry&) const = default;
};

// The case's person identities in stored order: "canonical → readable label[ · role]".
std::vector<Entry> assignmentChoices(const core::CaseProject& project);
// "case name · original".
std::string assignmentSubtitle(const core::CaseProject& project, const std::string& original);

// The other person groups in the session's order: "canonical → replacement".
std::vector<Entry> mergeTargets(const std::vector<core::ReviewGroup>& groups, const core::ReviewGroup& source);
// "將「…」的全部 N 處，合併到下列人物。…".
std::string mergeSentence(const core::ReviewGroup& source);

}  // namespace velvane::app::sheetentries
