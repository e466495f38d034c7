#include "analysis/ocr/LocalOCRPreparation.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/updates/ModelCatalog.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/ocr/PaddleOCR.h"

namespace velvane::ai {

std::string ocrModelFamily(core::ModelTier tier) { return tier == core::ModelTier::quality ? "medium" : "small"; }

std::shared_ptr<core::OCREngine> prepareLocalOCR(std::shared_ptr<core::OCREngine>& engine, core::ModelTier tier,
                                                 const OCRProgress& progress, std::stop_token stop,
                                                 core::VisionLanguage language) {
    if (engine) return engine;
    const std::string family = ocrModelFamily(tier);
    auto folderOf = [&](const std::string& id) {
        const core::ModelSpec spec = core::ModelCatalog::spec(id);
        try {
            return core::ModelStore::shared().install(spec, progress, stop);
        } catch (const core::ModelNotInstalled&) {
            throw core::RedactError("缺少 OCR 模型。");
        }
    };
    const std::filesystem::path detection = folderOf(family + "-det");
    const std::filesystem::path recognition = folderOf(family + "-rec");
    auto made = std::make_shared<PaddleOCR>(detection / "inference.onnx", recognition / "inference.onnx", family, language);
    engine = made;
    return engine;
}

}  // namespace velvane::ai
