#pragma once
// What one analysis of a PDF or image hands back: the recognised text of the analysed pages,
// the proposed masks, the issues for the reviewer and the page warnings.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::ai {

struct AnalysisResult {
    core::AnalysisCheckpointKey checkpointKey;
    std::vector<core::AnalysisIssue> issues;
    std::set<int64_t> analyzedPages;  // the analysed range
    std::string fingerprint;          // of the source, the same at the start and the end
    std::vector<core::TextRegion> regions;
    std::vector<core::Mask> masks;
    std::map<int64_t, std::string> pageWarnings;
    int64_t pageCount = 0;  // of the whole source (1 for an image)
};

}  // namespace velvane::ai
