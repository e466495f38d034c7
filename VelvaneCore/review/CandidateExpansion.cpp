#include "VelvaneCore/review/CandidateExpansion.h"

#include <set>
#include <unordered_set>
#include <utility>

#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/review/MaskLocationKey.h"
#include "VelvaneCore/review/PropagationPolicy.h"

namespace velvane::core::CandidateExpansion {

namespace {
const char* const unplacedReason = "跨頁補標無法安全定位，請對照原頁補框或移除此頁。";
}  // namespace

Result expand(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions, bool collectingIssues,
              std::stop_token stop) {
    Result result;
    result.masks = masks;
    if (masks.empty()) return result;
    std::unordered_set<MaskLocationKey> known;
    for (const auto& mask : masks) known.insert(MaskLocationKey(mask));
    std::set<std::pair<PIIKind, std::string>> handled;
    std::set<std::pair<int64_t, std::string>> reported;

    for (const auto& source : masks) {  // marks added here are never sources: no chains
        if (stop.stop_requested()) throw OperationCancelled();
        if (!source.kind || !source.originalText || PropagationPolicy::isPropagated(source) ||
            !PropagationPolicy::qualifies(*source.originalText, *source.kind))
            continue;
        const PIIKind kind = *source.kind;
        if (!handled.emplace(kind, *source.originalText).second) continue;
        for (const auto& region : regions) {
            if (stop.stop_requested()) throw OperationCancelled();
            for (const TextRange& occurrence : textmatching::occurrences(region.text, *source.originalText)) {
                if (!PropagationPolicy::hasCleanBoundaries(region.text, occurrence, kind)) continue;
                try {
                    Mask mark = SpanMask::masks(region, occurrence, kind, PropagationPolicy::markerPrefix);
                    if (known.insert(MaskLocationKey(mark)).second) result.masks.push_back(std::move(mark));
                } catch (const TextGeometryError&) {
                    if (!collectingIssues) throw;
                    if (reported.emplace(region.page, region.id).second)
                        result.issues.push_back(
                            AnalysisIssue::fromRegion(AnalysisIssue::Kind::processingFailure, region, unplacedReason));
                }
            }
        }
    }
    return result;
}

std::vector<Mask> expand(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions, std::stop_token stop) {
    return expand(masks, regions, false, std::move(stop)).masks;
}

}  // namespace velvane::core::CandidateExpansion

namespace velvane::core {

std::set<UUID> DocumentReview::unreliablePropagatedMaskIDs(const std::vector<TextRegion>& regions,
                                                           const PageSet& pages) const {
    std::set<UUID> ids = PropagationPolicy::unreliableMarks(masks, regions, pages);
    std::erase_if(ids, [&](const UUID& id) { return explicitDecisions.contains(id); });
    return ids;
}

}  // namespace velvane::core
