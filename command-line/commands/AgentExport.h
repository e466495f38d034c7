#pragma once
// agent-export and agent-check: the one door through which a de-identified copy reaches an agent,
// and its counterpart that vouches for a copy against its receipt.
#include <filesystem>
#include <stop_token>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"

namespace velvane::cli {

// The arrangement store on the data folder with its links resolved.
core::PageArrangementStore agentArrangementStore();

void exportAgentCopy(const std::filesystem::path& file, const core::DocumentJob& job,
                     const core::SavedDocumentReview& review, std::stop_token stop);
void checkAgentCopy(const std::filesystem::path& file);

}  // namespace velvane::cli
