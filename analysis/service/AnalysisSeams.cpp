#include "analysis/service/AnalysisSeams.h"

#include "VelvaneCore/updates/ModelCatalog.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/qwen/QwenService.h"

namespace velvane::ai {

std::filesystem::path languageModelFolder(const AnalysisSeams& seams, core::ModelTier tier,
                                          const ModelProgress& progress, std::stop_token stop) {
    if (seams.languageModels) return seams.languageModels(tier, progress, stop);
    const core::ModelSpec spec = core::ModelCatalog::spec(QwenService::modelIdentifier(tier));
    return core::ModelStore::shared().install(spec, progress, stop);
}

}  // namespace velvane::ai
