#pragma once
// The ONNX engine of an analysis run: made at most once per run from the model family of the
// run's tier and kept in the run's engine slot.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/OCREngine.h"

namespace velvane::ai {

using OCRProgress = std::function<void(const std::string& message, double fraction)>;

// "medium" for the quality tier, "small" otherwise.
std::string ocrModelFamily(core::ModelTier tier);

// Returns the engine in the slot, or makes it: catalog entries family + "-det" and "-rec",
// their folders from the model store (progress reported through the callback), then the
// engine from each folder's "inference.onnx". On failure the slot stays empty. A model that
// is not installed is reported as "缺少 OCR 模型。". The engine reads in the run's language.
std::shared_ptr<core::OCREngine> prepareLocalOCR(std::shared_ptr<core::OCREngine>& engine, core::ModelTier tier,
                                                 const OCRProgress& progress, std::stop_token stop = {},
                                                 core::VisionLanguage language = core::VisionLanguage::traditionalChinese);

}  // namespace velvane::ai
