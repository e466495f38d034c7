#include "VelvaneCore/comparison/ComparisonSource.h"

#include <algorithm>

#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

void call(const ComparisonCheckpoint& c) {
    if (c) c();
}

std::string extensionOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return unicode::lowercased(ext);
}

int64_t checkedPageCount(const std::filesystem::path& pdf) {
    PDFDocument document = PDFService::loadDocument(pdf);
    if (PDFComparison::isEncrypted(document) || document.pageCount() > 5000)
        throw RedactError(comparisonmessages::protectedOrLong);
    return document.pageCount();
}

// The version a document's existing work would use; without any record of it, the default of
// its format.
TextExtractionVersion defaultVersion(const std::string& format) {
    if (format == "docx") return TextExtractionVersion::wordControlsV1;
    if (format == "pptx") return TextExtractionVersion::powerPointFieldsV1;
    return TextExtractionVersion::legacy;
}

void verifyBoth(const ComparisonSource& a, const ComparisonSource& b, const ComparisonCheckpoint& checkpoint) {
    a.verify(checkpoint);
    b.verify(checkpoint);
}

}  // namespace

std::filesystem::path UnavailableOfficeRenderer::render(const std::string&, const std::string&, bool, bool) {
    throw RedactError(message);
}

const std::vector<std::string>& ComparisonSource::supportedExtensions() {
    static const std::vector<std::string> list{"pdf", "docx", "xlsx", "pptx", "odt"};
    return list;
}

ComparisonSource ComparisonSource::prepare(const std::filesystem::path& file, OfficeRenderer& renderer,
                                           const std::filesystem::path& dataRoot,
                                           const ComparisonCheckpoint& checkpoint) {
    call(checkpoint);
    std::string ext = extensionOf(file);
    const auto& supported = supportedExtensions();
    if (file.empty() || !file.is_absolute() || std::find(supported.begin(), supported.end(), ext) == supported.end())
        throw RedactError("請選擇 PDF、Word、Excel、PowerPoint 或 ODT 文件。");
    std::string originalFingerprint = PDFComparison::fingerprint(file, checkpoint);
    ComparisonSource source;
    source.original = file;
    source.originalFingerprint = originalFingerprint;
    source.format = ext;
    if (ext == "pdf") {
        call(checkpoint);
        source.pages = checkedPageCount(file);
        source.pdf = file;
        source.pdfFingerprint = PDFComparison::fingerprint(file, checkpoint);
    } else {
        std::string bytes = PrivateFiles::read(file, 134217728);
        if (FileDigest::sha256Hex(bytes) != originalFingerprint) throw RedactError("準備預覽期間原始文件已變更。");
        TextExtractionVersion version;
        {
            auto lease = DocumentWorkLease::open(originalFingerprint, dataRoot);
            version = defaultVersion(ext);
        }
        if ((version == TextExtractionVersion::wordControlsV1 && ext != "docx") ||
            (version == TextExtractionVersion::powerPointFieldsV1 && ext != "pptx"))
            throw RedactError("文字版本與預覽格式不符。");
        call(checkpoint);
        std::filesystem::path preview = renderer.render(bytes, ext, true, false);
        call(checkpoint);
        source.pages = checkedPageCount(preview);
        source.pdf = preview;
        source.pdfFingerprint = PDFComparison::fingerprint(preview, checkpoint);
        source.extractionVersion = version;
    }
    source.verify(checkpoint);
    return source;
}

void ComparisonSource::verify(const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    const auto& supported = supportedExtensions();
    bool ok = !(extractionVersion == TextExtractionVersion::wordControlsV1 && unicode::lowercased(format) != "docx") &&
              !(extractionVersion == TextExtractionVersion::powerPointFieldsV1 &&
                unicode::lowercased(format) != "pptx") &&
              std::find(supported.begin(), supported.end(), format) != supported.end() && original.is_absolute() &&
              pdf.is_absolute() && pages >= 1 && pages <= 5000;
    if (!ok) throw RedactError(comparisonmessages::sourceChanged);
    // A file that cannot be read reports the file system's own error.
    if (PDFComparison::fingerprint(original, checkpoint) != originalFingerprint ||
        PDFComparison::fingerprint(pdf, checkpoint) != pdfFingerprint)
        throw RedactError(comparisonmessages::sourceChanged);
}

DocumentComparisonResult ComparisonSource::compareText(const ComparisonSource& before, const ComparisonSource& after,
                                                       const ComparisonCheckpoint& checkpoint) {
    verifyBoth(before, after, checkpoint);
    auto result = PDFComparison::compare(before.pdf, after.pdf, checkpoint);
    if (result.beforeFingerprint != before.pdfFingerprint || result.afterFingerprint != after.pdfFingerprint)
        throw RedactError("比較預覽已變更。");
    verifyBoth(before, after, checkpoint);
    return result;
}

VisualComparisonResult ComparisonSource::compareVisual(const ComparisonSource& before, const ComparisonSource& after,
                                                       int64_t maxEdge, int64_t threshold,
                                                       const VisualComparisonProgress& progress,
                                                       const ComparisonCheckpoint& checkpoint) {
    verifyBoth(before, after, checkpoint);
    auto result = PDFVisualComparison::compare(before.pdf, after.pdf, maxEdge, threshold, progress, checkpoint);
    if (result.beforeFingerprint != before.pdfFingerprint || result.afterFingerprint != after.pdfFingerprint)
        throw RedactError("比較預覽已變更。");
    verifyBoth(before, after, checkpoint);
    return result;
}

VisualPairComparison ComparisonSource::comparePair(const ComparisonSource& before, const ComparisonSource& after,
                                                   const VisualPairRequest& request,
                                                   const ComparisonCheckpoint& checkpoint) {
    if (request.beforeFingerprint != before.pdfFingerprint || request.afterFingerprint != after.pdfFingerprint)
        throw RedactError("配對與比較預覽不符。");
    verifyBoth(before, after, checkpoint);
    auto answer = PDFVisualComparison::comparePair(before.pdf, after.pdf, request, checkpoint);
    verifyBoth(before, after, checkpoint);
    return answer;
}

ComparisonPageGeometry ComparisonSource::pageGeometry(int64_t page, const ComparisonCheckpoint& checkpoint) const {
    verify(checkpoint);
    auto geometry = PDFComparison::pageGeometry(pdf, pdfFingerprint, page, checkpoint);
    verify(checkpoint);
    return geometry;
}

PageBitmap ComparisonSource::pagePreview(int64_t page, int64_t maxEdge, const ComparisonCheckpoint& checkpoint) const {
    verify(checkpoint);
    auto image = PDFComparison::pagePreview(pdf, pdfFingerprint, page, maxEdge, checkpoint);
    verify(checkpoint);
    return image;
}

}  // namespace velvane::core
