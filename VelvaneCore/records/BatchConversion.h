#pragma once
// The conversions a queued document can carry, with their stored names and accepted sources.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelvaneCore/foundation/AppSettings.h"

namespace velvane::core {

enum class BatchConversion { scannedPDF, pdf, docx, xlsx, pptx, slideText, html, epub };
enum class BatchConversionPhase { cancelling, publishing };
// The transcript formats of a redacted PDF.
enum class PDFTranscriptFormat { word, excel, slidePages, slideText, html, epub };

// The lower-cased extension of a path's file name, without the dot ("" for none).
std::string lowercasedExtension(const std::filesystem::path& path);

namespace batchconversion {
constexpr std::array<BatchConversion, 8> allCases = {
    BatchConversion::scannedPDF, BatchConversion::pdf,       BatchConversion::docx, BatchConversion::xlsx,
    BatchConversion::pptx,       BatchConversion::slideText, BatchConversion::html, BatchConversion::epub};
const std::string& rawValue(BatchConversion conversion);
std::optional<BatchConversion> fromRawValue(std::string_view raw);  // exact match
const std::string& displayName(BatchConversion conversion);
// By the lower-cased extension of the source's file name; no extension is accepted by none.
bool acceptsSource(const std::filesystem::path& source, BatchConversion conversion);
std::optional<PDFTranscriptFormat> transcriptFormat(BatchConversion conversion);
// The settings a worker processes the item with: only the scanned-PDF conversion turns a
// text-layer-only preference into recognition, because its working copy is page images.
AppSettings processingSettings(const AppSettings& settings, BatchConversion conversion);
}  // namespace batchconversion

namespace batchconversionphase {
const std::string& rawValue(BatchConversionPhase phase);
std::optional<BatchConversionPhase> fromRawValue(std::string_view raw);
}  // namespace batchconversionphase

}  // namespace velvane::core
