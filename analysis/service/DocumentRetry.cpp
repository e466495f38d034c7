#include "analysis/service/DocumentRetry.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai {

using namespace core;

void reportRetryProgress(int64_t done, int64_t total, const JobProcessor::Progress& progress, bool pageRanges) {
    if (!progress) return;
    progress(std::string(pageRanges ? "指定頁面辨識" : "重試失敗內容") + " " + std::to_string(done) + "／" +
                 std::to_string(total),
             double(done) / double(std::max<int64_t>(total, 1)));
}

DocumentRetry::Outcome DocumentRetry::recognizePages(const std::optional<DocumentSession>&,
                                                     const std::optional<std::string>&, bool) const {
    throw RedactError("指定頁碼辨識請選擇 PDF。");
}

DocumentRetry::Outcome DocumentRetry::retryFailures(const DocumentSession&) const {
    throw RedactError("重試失敗內容尚未完成。");
}

}  // namespace velvane::ai
