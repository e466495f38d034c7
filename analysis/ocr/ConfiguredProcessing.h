#pragma once
// Where the text of a document file comes from before an analysis: its PDF text layer, the
// ONNX OCR engine or the platform OCR engine, following the user's OCR preference.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"

namespace velvane::ai {

struct ConfiguredProcessing {
    // pages: page indexes from 0 that decide an automatic choice (all pages when absent).
    // Throws "此檔案是圖片，請在設定改用自動或文字辨識。" for the native preference on an
    // image, and the PDF's opening error for an automatic choice on a file that is not one.
    static core::OCRChoice choice(const std::filesystem::path& file, const core::AppSettings& settings,
                                  const std::optional<std::set<int64_t>>& pages = std::nullopt);
};

}  // namespace velvane::ai
