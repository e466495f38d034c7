#pragma once
// The processing job of a text document: its units are analysed as one whole, and the saved
// review of the same content and configuration is reused.
#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/service/AnalysisSeams.h"
#include "analysis/service/JobProcessor.h"

namespace velvane::ai {

struct TextJobResult {
    core::TextDocument document;
    core::DocumentJob job;
    core::SavedDocumentReview review;
};

// The configuration text of a text job: "text-v2", tier, mode and the sorted kinds.
std::string textConfiguration(core::ModelTier tier, core::AuditMode mode, const std::set<core::PIIKind>& kinds);

TextJobResult processText(const std::filesystem::path& source, const core::AppSettings& settings,
                          const std::shared_ptr<core::DocumentWorkLease>& lease, const JobProcessor::Progress& progress,
                          std::stop_token stop = {}, const AnalysisSeams& seams = {});

}  // namespace velvane::ai
