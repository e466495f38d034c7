#include "VelvaneCore/comparison/PDFComparison.h"

#include <algorithm>
#include <qpdf/QPDF.hh>

#include "VelvaneCore/comparison/DocumentComparison.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr const char* changedDuring = "比較期間文件已變更，請重試。";
constexpr const char* pageUnreadable = "無法讀取比較頁面。";

void call(const ComparisonCheckpoint& c) {
    if (c) c();
}

bool isLineTerminator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmedNewline(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// One non-blank line of a page's text: where its text starts and its whole range with the
// terminator, both in UTF-16 code units of the page text.
struct WalkedLine {
    int64_t textStart = 0;
    std::u16string text;
    TextRange whole;
};

std::vector<WalkedLine> walkLines(const std::u16string& page, const ComparisonCheckpoint& checkpoint) {
    std::vector<WalkedLine> lines;
    size_t position = 0;
    while (position < page.size()) {
        call(checkpoint);
        size_t end = position;
        while (end < page.size() && !isLineTerminator(page[end])) ++end;
        if (end < page.size()) {
            end += (page[end] == u'\r' && end + 1 < page.size() && page[end + 1] == u'\n') ? 2 : 1;
        }
        size_t from = position, to = end;
        while (from < to && isTrimmedNewline(page[from])) ++from;
        while (to > from && isTrimmedNewline(page[to - 1])) --to;
        std::u16string text = page.substr(from, to - from);
        if (!unicode::trimmed(unicode::fromUTF16(text)).empty())
            lines.push_back({static_cast<int64_t>(from), std::move(text),
                             {static_cast<int64_t>(position), static_cast<int64_t>(end - position)}});
        position = end;
    }
    return lines;
}

std::optional<NormalizedRect> boundsOf(const PDFPageText& text, TextRange range) {
    auto r = text.normalizedBounds(range);
    if (!r) return std::nullopt;
    NormalizedRect rect{r->x, r->y, r->width, r->height};
    if (!isNormalizedRect(rect, 1.0)) return std::nullopt;
    return rect;
}

PDFDocument openForReading(const std::filesystem::path& pdf) {
    try {
        PDFDocument document = PDFService::loadDocument(pdf);
        if (PDFComparison::isEncrypted(document)) throw RedactError(pageUnreadable);
        return document;
    } catch (const RedactError&) {
        throw RedactError(pageUnreadable);
    }
}

PDFPage pageOf(const PDFDocument& document, int64_t page) {
    if (page < 0 || page >= document.pageCount()) throw RedactError(pageUnreadable);
    auto p = document.page(static_cast<int>(page));
    if (!p) throw RedactError(pageUnreadable);
    return *p;
}

}  // namespace

std::string PDFComparison::fingerprint(const std::filesystem::path& file, const ComparisonCheckpoint& checkpoint) {
    call(checkpoint);
    return FileDigest::sha256(file, [&] { call(checkpoint); });
}

bool PDFComparison::isEncrypted(const PDFDocument& document) {
    QPDF* structure = document.structure();
    return structure && structure->isEncrypted();
}

bool PDFComparison::hasPDFExtension(const std::filesystem::path& file) {
    return unicode::lowercased(file.extension().string()) == ".pdf";
}

ComparisonDocument PDFComparison::document(const std::filesystem::path& pdf, const ComparisonCheckpoint& checkpoint) {
    if (!hasPDFExtension(pdf)) throw RedactError("請選擇 PDF 文件。");
    std::string first = fingerprint(pdf, checkpoint);
    PDFDocument document = PDFService::loadDocument(pdf);
    if (isEncrypted(document) || document.pageCount() > ComparisonDocument::maximumPages)
        throw RedactError("請先解除 PDF 保護；一次最多比較5000頁。");
    ComparisonDocument out{first, document.pageCount(), {}};
    int64_t total = 0;
    for (int index = 0; index < document.pageCount(); ++index) {
        call(checkpoint);
        auto page = document.page(index);
        if (!page) throw RedactError(pageUnreadable);
        PDFPageText text = PDFPageText::read(*page);
        std::u16string u16 = unicode::toUTF16(text.text);
        total += static_cast<int64_t>(u16.size());
        if (total > ComparisonDocument::maximumText) throw RedactError("比較文件文字量超過上限。");
        bool estimated = NativePDFText::hasOCRTextLayer(*page);
        int64_t number = 0;
        for (auto& line : walkLines(u16, checkpoint)) {
            out.units.push_back({index, number++, unicode::fromUTF16(line.text), boundsOf(text, line.whole), estimated});
            if (static_cast<int64_t>(out.units.size()) > ComparisonDocument::maximumUnits)
                throw RedactError("比較文件行數超過上限。");
        }
    }
    if (fingerprint(pdf, checkpoint) != first) throw RedactError(changedDuring);
    out.validate(checkpoint);
    return out;
}

DocumentComparisonResult PDFComparison::compare(const std::filesystem::path& before, const std::filesystem::path& after,
                                                const ComparisonCheckpoint& checkpoint) {
    ComparisonDocument a = document(before, checkpoint);
    ComparisonDocument b = document(after, checkpoint);
    auto result = DocumentComparison::compare(a, b, DocumentComparison::maximumOperationLimit, checkpoint);
    if (fingerprint(before, checkpoint) != result.beforeFingerprint ||
        fingerprint(after, checkpoint) != result.afterFingerprint)
        throw RedactError(changedDuring);
    return result;
}

ComparisonPageGeometry PDFComparison::pageGeometry(const std::filesystem::path& pdf, const std::string& expected,
                                                   int64_t page, const ComparisonCheckpoint& checkpoint) {
    constexpr const char* changed = "來源已變更，請重新比較。";
    if (fingerprint(pdf, checkpoint) != expected) throw RedactError(changed);
    PDFDocument document = openForReading(pdf);
    PDFPage p = pageOf(document, page);
    PDFPageText text = PDFPageText::read(p);
    std::u16string u16 = unicode::toUTF16(text.text);
    if (static_cast<int64_t>(u16.size()) > maximumPageText) throw RedactError("單頁文字量異常。");
    bool estimated = NativePDFText::hasOCRTextLayer(p);
    ComparisonPageGeometry out{expected, page, {}};
    int64_t number = 0;
    for (auto& line : walkLines(u16, checkpoint)) {
        ComparisonLineGeometry g{number++, unicode::fromUTF16(line.text), {}, estimated};
        if (!estimated) {
            for (const auto& range : unicode::graphemeRanges(g.text)) {
                std::u16string piece = line.text.substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
                if (unicode::trimmed(unicode::fromUTF16(piece)).empty()) continue;
                call(checkpoint);
                auto rect = boundsOf(text, {line.textStart + range.location, range.length});
                if (rect) g.glyphs.push_back({range.location, range.length, *rect});
            }
        }
        out.lines.push_back(std::move(g));
    }
    if (fingerprint(pdf, checkpoint) != expected) throw RedactError(changed);
    return out;
}

PageBitmap PDFComparison::pagePreview(const std::filesystem::path& pdf, const std::string& expected, int64_t page,
                                      int64_t maxEdge, const ComparisonCheckpoint& checkpoint) {
    constexpr const char* invalid = "來源已變更或預覽參數無效，請重新比較。";
    if (maxEdge < 256 || maxEdge > 4000) throw RedactError(invalid);
    if (fingerprint(pdf, checkpoint) != expected) throw RedactError(invalid);
    PDFDocument document = openForReading(pdf);
    PDFPage p = pageOf(document, page);
    PageSize size = PDFService::pageSize(p);
    double longest = std::max(size.width, size.height);
    PageBitmap image = PDFService::renderPageImage(p, static_cast<double>(maxEdge) * 72.0 / longest);
    if (fingerprint(pdf, checkpoint) != expected) throw RedactError("來源已變更，請重新比較。");
    return image;
}

}  // namespace velvane::core
