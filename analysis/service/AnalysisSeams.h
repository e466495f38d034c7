#pragma once
// Replaceable parts of an analysis, for tests and benchmarks: the page recognisers, the loader
// of the language model and the model store. Every member left empty means the real one.
#include <functional>
#include <memory>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/qwen/ChatModel.h"

namespace velvane::ai {

// The recogniser of a run: called once per run for the ONNX engine (`paddle`) and once per page
// for the platform engine (`vision`).
using OCREngineProvider = std::function<std::shared_ptr<core::OCREngine>(core::OCRChoice engine, core::ModelTier tier,
                                                                         core::VisionLanguage language)>;

struct AnalysisSeams {
    OCREngineProvider ocrEngines;
    std::shared_ptr<ChatModelLoader> chatModels;
    core::ModelStore* modelStore = nullptr;
};

}  // namespace velvane::ai
