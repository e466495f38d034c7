#pragma once
// The draft review copy: the current masks burnt in, a red banner above every page saying the
// copy is an unchecked draft, written beside the source with the suffix "_待檢查草稿".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/output/RedactedPagePlan.h"

namespace velvane::core {

struct DraftReviewCopy {
    // A PDF, JPG or PNG source that must still match its fingerprint. An image is one page of
    // one point per pixel. arrangement: the page plan of a PDF source (see RedactedExportRequest).
    static std::filesystem::path exportDraft(const std::filesystem::path& source, const std::string& fingerprint,
                                             const std::vector<Mask>& masks, const std::set<int64_t>& removedPages,
                                             std::function<void(int64_t, int64_t)> progress = {},
                                             RedactedPagePlan::Factory arrangement = {}, std::stop_token stop = {});
};

}  // namespace velvane::core
