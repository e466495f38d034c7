#include "analysis/service/TextDocumentJob.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::ai {

TextJobResult processText(const std::filesystem::path&, const core::AppSettings&,
                          const std::shared_ptr<core::DocumentWorkLease>&, const JobProcessor::Progress&,
                          std::stop_token, const AnalysisSeams&) {
    throw core::RedactError("不支援此格式或超過 32 MB。");
}

}  // namespace velvane::ai
