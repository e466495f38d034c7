#pragma once
// Replaceable parts of an analysis, for tests and benchmarks: the page recognisers, the loader
// of the language model and the model store. Every member left empty means the real one.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "analysis/qwen/ChatModel.h"

namespace velvane::ai {

// The recogniser of a run: called once per run for the ONNX engine (`paddle`) and once per page
// for the platform engine (`vision`).
using OCREngineProvider = std::function<std::shared_ptr<core::OCREngine>(core::OCRChoice engine, core::ModelTier tier,
                                                                         core::VisionLanguage language)>;

using ModelProgress = std::function<void(const std::string& message, double fraction)>;
// The local folder of the language model of a tier.
using LanguageModelSource =
    std::function<std::filesystem::path(core::ModelTier tier, const ModelProgress& progress, std::stop_token stop)>;

struct AnalysisSeams {
    OCREngineProvider ocrEngines;
    std::shared_ptr<ChatModelLoader> chatModels;
    LanguageModelSource languageModels;
    std::optional<int> pageWorkers;  // pages read at once; else as the machine and engine allow
    // Told at the end of a run how often its progress record was written and how long that took.
    std::function<void(int writes, double seconds)> savingObserved;
};

// The model's catalog entry made present by the shared model store, unless the seams say otherwise.
std::filesystem::path languageModelFolder(const AnalysisSeams& seams, core::ModelTier tier,
                                          const ModelProgress& progress, std::stop_token stop);

}  // namespace velvane::ai
