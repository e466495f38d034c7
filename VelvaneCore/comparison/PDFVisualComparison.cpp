#include "VelvaneCore/comparison/PDFVisualComparison.h"

#include <algorithm>

#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

namespace {

void call(const ComparisonCheckpoint& c) {
    if (c) c();
}

PDFPage pageOrFail(const PDFDocument& document, int64_t index, const char* message) {
    std::optional<PDFPage> page;
    if (index >= 0 && index < document.pageCount()) page = document.page(static_cast<int>(index));
    if (!page) throw RedactError(message);
    return *page;
}

}  // namespace

ComparisonPixels PDFVisualComparison::pixels(const PDFPage& page, int64_t maxEdge,
                                             const ComparisonCheckpoint& checkpoint) {
    call(checkpoint);
    if (maxEdge < 256 || maxEdge > 2048) throw RedactError("預覽解析度無效。");
    PageSize size = PDFService::pageSize(page);
    double longest = std::max(size.width, size.height);
    PageBitmap image = PDFService::renderPageImage(page, (static_cast<double>(maxEdge) - 0.001) * 72.0 / longest);
    if (image.empty()) throw RedactError("無法準備視覺比較影像。");
    ComparisonPixels out;
    out.width = image.width;
    out.height = image.height;
    out.pageWidth = size.width;
    out.pageHeight = size.height;
    out.rgba = std::move(image.rgba);
    return out;
}

VisualComparisonResult PDFVisualComparison::compare(const std::filesystem::path& before,
                                                    const std::filesystem::path& after, int64_t maxEdge,
                                                    int64_t threshold, const VisualComparisonProgress& progress,
                                                    const ComparisonCheckpoint& checkpoint) {
    if (!PDFComparison::hasPDFExtension(before) || !PDFComparison::hasPDFExtension(after) || maxEdge < 256 ||
        maxEdge > 2048 || threshold < 0 || threshold > 64)
        throw RedactError("視覺比較參數無效。");
    const std::string beforeFingerprint = PDFComparison::fingerprint(before, checkpoint);
    const std::string afterFingerprint = PDFComparison::fingerprint(after, checkpoint);
    PDFDocument a = PDFService::loadDocument(before);
    PDFDocument b = PDFService::loadDocument(after);
    for (const PDFDocument* d : {&a, &b})
        if (PDFComparison::isEncrypted(*d) || d->pageCount() > 5000)
            throw RedactError("請先解除PDF保護，一次最多比較5000頁。");
    constexpr const char* missing = "無法讀取視覺比較頁面。";
    const int64_t total = a.pageCount() + b.pageCount();
    int64_t done = 0;
    std::vector<std::string> beforeSignatures, afterSignatures;
    std::vector<int64_t> beforePixelCounts;
    for (int64_t i = 0; i < a.pageCount(); ++i) {
        call(checkpoint);
        ComparisonPixels p = pixels(pageOrFail(a, i, missing), maxEdge, checkpoint);
        beforeSignatures.push_back(VisualComparison::signature(p));
        beforePixelCounts.push_back(p.width * p.height);
        if (progress) progress("讀取頁面外觀", ++done, total);
    }
    for (int64_t i = 0; i < b.pageCount(); ++i) {
        call(checkpoint);
        afterSignatures.push_back(VisualComparison::signature(pixels(pageOrFail(b, i, missing), maxEdge, checkpoint)));
        if (progress) progress("讀取頁面外觀", ++done, total);
    }
    auto pairs = VisualComparison::alignPages(beforeSignatures, afterSignatures, checkpoint);

    VisualComparisonResult result;
    result.beforeFingerprint = beforeFingerprint;
    result.afterFingerprint = afterFingerprint;
    result.beforePages = a.pageCount();
    result.afterPages = b.pageCount();
    result.maxEdge = maxEdge;
    result.threshold = threshold;
    int64_t compared = 0;
    for (const auto& pair : pairs) {
        call(checkpoint);
        if (pair.alignment == "unpaired") {
            result.pages.push_back(VisualPageDifference::wholePage(pair, "unpaired"));
        } else if (!pair.before) {
            result.pages.push_back(VisualPageDifference::wholePage(pair, "inserted"));
        } else if (!pair.after) {
            result.pages.push_back(VisualPageDifference::wholePage(pair, "deleted"));
        } else if (pair.alignment == "exact") {
            VisualPageDifference d;
            d.pair = pair;
            d.kind = "same-preview";
            d.changedPixels = 0;
            d.totalPixels = beforePixelCounts[static_cast<size_t>(*pair.before)];
            result.pages.push_back(std::move(d));
        } else {
            ComparisonPixels left = pixels(pageOrFail(a, *pair.before, missing), maxEdge, checkpoint);
            ComparisonPixels right = pixels(pageOrFail(b, *pair.after, missing), maxEdge, checkpoint);
            result.pages.push_back(VisualComparison::compare(left, right, pair, threshold, checkpoint));
        }
        if (progress) progress("比較對應頁面", ++compared, static_cast<int64_t>(pairs.size()));
    }
    if (PDFComparison::fingerprint(before, checkpoint) != beforeFingerprint ||
        PDFComparison::fingerprint(after, checkpoint) != afterFingerprint)
        throw RedactError("比較期間來源已變更，請重試。");
    return result;
}

void PDFVisualComparison::verifySources(const std::filesystem::path& before, const std::filesystem::path& after,
                                        const VisualPairRequest& request, const ComparisonCheckpoint& checkpoint) {
    if (PDFComparison::fingerprint(before, checkpoint) != request.beforeFingerprint ||
        PDFComparison::fingerprint(after, checkpoint) != request.afterFingerprint)
        throw RedactError("來源已變更，請重新比較整份文件。");
}

VisualPairComparison PDFVisualComparison::comparePair(const std::filesystem::path& before,
                                                      const std::filesystem::path& after,
                                                      const VisualPairRequest& request,
                                                      const ComparisonCheckpoint& checkpoint) {
    request.validate();
    call(checkpoint);
    if (!PDFComparison::hasPDFExtension(before) || !PDFComparison::hasPDFExtension(after))
        throw RedactError("請選擇兩份 PDF。");
    verifySources(before, after, request, checkpoint);
    constexpr const char* unreadable = "無法讀取人工配對頁面。";
    PDFDocument a = PDFService::loadDocument(before);
    PDFDocument b = PDFService::loadDocument(after);
    for (const PDFDocument* d : {&a, &b})
        if (PDFComparison::isEncrypted(*d) || d->pageCount() > 5000) throw RedactError(unreadable);
    PDFPage left = pageOrFail(a, request.beforePage, unreadable);
    PDFPage right = pageOrFail(b, request.afterPage, unreadable);
    VisualPageDifference difference = VisualComparison::compare(
        pixels(left, request.maxEdge, checkpoint), pixels(right, request.maxEdge, checkpoint),
        {request.beforePage, request.afterPage, "manual"}, request.threshold, checkpoint);
    verifySources(before, after, request, checkpoint);
    return {request, difference};
}

}  // namespace velvane::core
