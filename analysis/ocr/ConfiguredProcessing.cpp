#include "analysis/ocr/ConfiguredProcessing.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::ai {

using core::OCRChoice;
using core::OCRPreference;

OCRChoice ConfiguredProcessing::choice(const std::filesystem::path& file, const core::AppSettings& settings,
                                       const std::optional<std::set<int64_t>>& pages) {
    switch (settings.ocr) {
    case OCRPreference::paddle:
        return OCRChoice::paddle;
    case OCRPreference::vision:
        return OCRChoice::vision;
    case OCRPreference::native:
        if (core::ImageService::isSupportedImage(file)) throw core::RedactError("此檔案是圖片，請在設定改用自動或文字辨識。");
        return OCRChoice::native;
    case OCRPreference::automatic:
        break;
    }
    if (core::ImageService::isSupportedImage(file)) return OCRChoice::paddle;
    const core::PDFDocument document = core::PDFService::document(file);
    return core::NativePDFText::hasUsableTextLayer(document, pages) ? OCRChoice::native : OCRChoice::paddle;
}

}  // namespace velvane::ai
