#include "VelvaneCore/records/BatchConversion.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velvane::core {

std::string lowercasedExtension(const std::filesystem::path& path) {
    std::string extension = path.filename().extension().string();
    if (extension.size() < 2) return "";
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace velvane::core

namespace velvane::core::batchconversion {

namespace {
struct Row {
    BatchConversion conversion;
    std::string raw;
    std::string display;
    std::vector<std::string> sources;
    std::optional<PDFTranscriptFormat> format;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {BatchConversion::scannedPDF, "office-pdf-ocr", "圖片 Office → 永久遮蔽 PDF", {"docx", "xlsx", "pptx"}, std::nullopt},
        {BatchConversion::pdf, "pdf", "遮蔽 PDF", {"docx", "xlsx", "pptx", "odt"}, std::nullopt},
        {BatchConversion::docx, "docx", "Word 文字稿", {"pdf"}, PDFTranscriptFormat::word},
        {BatchConversion::xlsx, "xlsx", "Excel 表格", {"pdf"}, PDFTranscriptFormat::excel},
        {BatchConversion::pptx, "pptx", "PowerPoint 原版面", {"pdf"}, PDFTranscriptFormat::slidePages},
        {BatchConversion::slideText, "pptx-text", "PowerPoint 可編輯文字", {"pdf"}, PDFTranscriptFormat::slideText},
        {BatchConversion::html, "html", "HTML 網頁", {"pdf"}, PDFTranscriptFormat::html},
        {BatchConversion::epub, "epub", "EPUB 電子書", {"pdf"}, PDFTranscriptFormat::epub},
    };
    return table;
}

const Row& row(BatchConversion conversion) { return rows()[static_cast<size_t>(conversion)]; }
}  // namespace

const std::string& rawValue(BatchConversion conversion) { return row(conversion).raw; }

std::optional<BatchConversion> fromRawValue(std::string_view raw) {
    for (const Row& r : rows())
        if (r.raw == raw) return r.conversion;
    return std::nullopt;
}

const std::string& displayName(BatchConversion conversion) { return row(conversion).display; }

bool acceptsSource(const std::filesystem::path& source, BatchConversion conversion) {
    const std::string extension = lowercasedExtension(source);
    const auto& accepted = row(conversion).sources;
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

std::optional<PDFTranscriptFormat> transcriptFormat(BatchConversion conversion) { return row(conversion).format; }

AppSettings processingSettings(const AppSettings& settings, BatchConversion conversion) {
    AppSettings result = settings;
    if (conversion == BatchConversion::scannedPDF && result.ocr == OCRPreference::native)
        result.ocr = OCRPreference::vision;
    return result;
}

}  // namespace velvane::core::batchconversion

namespace velvane::core::batchconversionphase {

const std::string& rawValue(BatchConversionPhase phase) {
    static const std::string cancelling = "cancelling", publishing = "publishing";
    return phase == BatchConversionPhase::cancelling ? cancelling : publishing;
}

std::optional<BatchConversionPhase> fromRawValue(std::string_view raw) {
    if (raw == "cancelling") return BatchConversionPhase::cancelling;
    if (raw == "publishing") return BatchConversionPhase::publishing;
    return std::nullopt;
}

}  // namespace velvane::core::batchconversionphase
