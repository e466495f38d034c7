#pragma once
// Personal data in a text document: rule masks for the whole text first, then the language
// model group by group. With a checkpoint key the progress is saved after every group, so a
// stopped run continues at the next unchecked group; without one it is held in memory.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/qwen/QwenService.h"
#include "analysis/service/AnalysisSeams.h"

namespace velvane::ai {

struct TextFindings {
    std::vector<core::Mask> masks;
    std::vector<core::AnalysisIssue> issues;
};

class TextAnalysis {
public:
    explicit TextAnalysis(AnalysisSeams seams = {});

    // units: unit ids to analyse again (an in-memory run; refused together with a key).
    TextFindings analyze(const core::TextDocument& document, core::ModelTier tier, const std::set<core::PIIKind>& kinds,
                         core::AuditMode mode, const std::optional<core::AnalysisCheckpointKey>& key,
                         const std::shared_ptr<core::DocumentWorkLease>& lease,
                         const std::optional<std::set<int64_t>>& units, const Progress& progress,
                         std::stop_token stop = {});
    // The whole document; refused while any issue is pending.
    std::vector<core::Mask> masks(const core::TextDocument& document, core::ModelTier tier,
                                  const std::set<core::PIIKind>& kinds, core::AuditMode mode,
                                  const std::optional<core::AnalysisCheckpointKey>& key,
                                  const std::shared_ptr<core::DocumentWorkLease>& lease, const Progress& progress,
                                  std::stop_token stop = {});

    QwenService& qwen() { return *qwen_; }

private:
    AnalysisSeams seams_;
    std::shared_ptr<QwenService> qwen_;
    std::mutex runMutex_;
};

// Consecutive pieces of at most 600 characters, ids "<region id>-<offset>".
std::vector<core::TextRegion> textPieces(const std::vector<core::TextRegion>& regions);
// Pieces packed in order: at most 900 characters and 4 pieces (compact) or 8 a group; pieces
// that are only a label are left out.
std::vector<std::vector<core::TextRegion>> textGroups(const std::vector<core::TextRegion>& pieces, core::ModelTier tier);
// Masks on the same unit, kind and horizontal extent kept once, in order.
std::vector<core::Mask> uniqueTextMasks(const std::vector<core::Mask>& masks);

}  // namespace velvane::ai
