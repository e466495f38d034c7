#include "VelvaneCore/records/TextAnalysisProgress.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

TextAnalysisProgress::TextAnalysisProgress(AnalysisCheckpointKey key_, int64_t batchCount_, std::vector<Mask> masks_)
    : key(std::move(key_)), batchCount(batchCount_), masks(std::move(masks_)) {}

void TextAnalysisProgress::completeBatch(const std::vector<Mask>& newMasks,
                                         const std::vector<AnalysisIssue>& newIssues) {
    if (nextBatch >= batchCount) throw RedactError("文字分析區段進度不符。");
    masks.insert(masks.end(), newMasks.begin(), newMasks.end());
    std::vector<AnalysisIssue> all = issues();
    all.insert(all.end(), newIssues.begin(), newIssues.end());
    storedIssues = std::move(all);
    ++nextBatch;
}

TextAnalysisProgress TextAnalysisProgress::withSource(const std::filesystem::path& source) const {
    TextAnalysisProgress copy = *this;
    copy.key = key.withSource(source);
    return copy;
}

json TextAnalysisProgress::toJSON() const {
    json maskArray = json::array();
    for (const auto& mask : masks) maskArray.push_back(mask.toJSON());
    json object{{"key", key.toJSON()}, {"batchCount", batchCount}, {"nextBatch", nextBatch}, {"masks", maskArray}};
    if (storedIssues) {
        json issueArray = json::array();
        for (const auto& issue : *storedIssues) issueArray.push_back(issue.toJSON());
        object["storedIssues"] = issueArray;
    }
    return object;
}

TextAnalysisProgress TextAnalysisProgress::fromJSON(const json& value) {
    TextAnalysisProgress progress;
    progress.key = AnalysisCheckpointKey::fromJSON(require(value, "key"));
    progress.batchCount = requireInt(value, "batchCount");
    progress.nextBatch = requireInt(value, "nextBatch");
    const json& maskArray = require(value, "masks");
    if (!maskArray.is_array()) throw JSONFieldError("key \"masks\": expected an array");
    for (const auto& mask : maskArray) progress.masks.push_back(Mask::fromJSON(mask));
    if (auto it = value.find("storedIssues"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) throw JSONFieldError("key \"storedIssues\": expected an array");
        std::vector<AnalysisIssue> list;
        for (const auto& issue : *it) list.push_back(AnalysisIssue::fromJSON(issue));
        progress.storedIssues = std::move(list);
    }
    return progress;
}

}  // namespace velvane::core
