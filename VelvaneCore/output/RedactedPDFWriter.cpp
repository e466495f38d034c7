#include "VelvaneCore/output/RedactedPDFWriter.h"

#include <system_error>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/ImagePageWriter.h"
#include "VelvaneCore/output/OutputStaging.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

const char* const verificationFailed = "輸出 PDF 驗證失敗，沒有儲存結果。";

bool isPDF(const fs::path& path) { return unicode::lowercased(path.extension().string()) == ".pdf"; }

std::vector<PDFPageArrangement::Item> plainItems(int64_t pageCount, const std::set<int64_t>& removed) {
    std::vector<PDFPageArrangement::Item> items;
    for (int64_t page = 0; page < pageCount; ++page)
        if (!removed.count(page)) items.push_back(PDFPageArrangement::Item{page, 0, std::nullopt, std::nullopt});
    return items;
}

void drawBand(ImagePageWriter& page, const PageBand& band, double width, double bottom) {
    page.fillWhite(Rect{0, bottom, width, band.height});
    if (!band.image.empty())
        page.drawImage(band.image, Rect{band.rect.x, band.rect.y + bottom, band.rect.width, band.rect.height});
}

void validate(const RedactedExportRequest& request) {
    for (int64_t page : request.removedPages)
        if (page < 0 || page >= request.pageCount) throw RedactError("移除頁碼無效，或沒有保留任何頁面。");
}

fs::path chooseTarget(const RedactedExportRequest& request) {
    if (!request.output) return PrivateFiles::availableURL(request.source, RedactedPDFWriter::suffix(request), "pdf");
    fs::path output = *request.output;
    std::error_code ec;
    bool exists = fs::symlink_status(output, ec).type() != fs::file_type::not_found;
    if (!isPDF(output) || output.lexically_normal() == request.source.lexically_normal() || exists)
        throw RedactError("請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。");
    return output;
}

// The source PDF rendered as every caller of the writer renders it.
std::function<PagePicture(int64_t)> openedPageSource(const RedactedExportRequest& request) {
    auto document = std::make_shared<PDFDocument>(PDFService::loadDocument(request.source));
    std::optional<int> dpi;
    if (request.compression) dpi = int(request.compression->dpi);
    bool draft = request.draft;
    return [document, dpi, draft](int64_t page) {
        return draft ? PDFService::draftPageImage(int(page), *document)
                     : PDFService::outputPageImage(int(page), *document, dpi);
    };
}

}  // namespace

std::string RedactedPDFWriter::suffix(const RedactedExportRequest& request) {
    if (request.draft) return "_待檢查草稿";
    if (request.compression) return "_去識別化_壓縮";
    if (request.markings) return "_去識別化_頁面標示";
    if (request.numbering) return "_去識別化_卷證編號";
    return "_去識別化";
}

void RedactedPDFWriter::verifyPictureOnly(const OutputStaging& staging, int64_t pages) {
    std::optional<PDFDocument> document;
    try {
        auto bytes = staging.readBack();
        if (!bytes) throw RedactError(verificationFailed);
        document = PDFDocument::openData(std::move(*bytes));
    } catch (const PDFDocument::OpenError&) {
        throw RedactError(verificationFailed);
    }
    if (document->pageCount() != pages) throw RedactError(verificationFailed);
    std::string text;
    for (int index = 0; index < pages; ++index) {
        auto page = document->page(index);
        if (!page) throw RedactError(verificationFailed);
        if (pageHasAnnotations(*page)) throw RedactError(verificationFailed);
        text += PDFPageText::read(*page).text;
    }
    if (!unicode::trimmed(text).empty()) throw RedactError(verificationFailed);
}

fs::path RedactedPDFWriter::exportRedacted(const RedactedExportRequest& request) {
    validate(request);
    const bool pdfSource = isPDF(request.source);
    std::shared_ptr<const RedactedPagePlan> plan;
    std::vector<PDFPageArrangement::Item> items;
    if (pdfSource) {
        plan = request.arrangement
                   ? request.arrangement(request.fingerprint, request.pageCount, request.removedPages)
                   : std::make_shared<FixedPagePlan>(
                         PDFPageArrangement::identity(request.fingerprint, request.pageCount), request.removedPages);
        items = plan->pages();
    } else {
        items = plainItems(request.pageCount, request.removedPages);
    }
    const int64_t N = int64_t(items.size());
    if (N == 0) throw RedactError("沒有保留任何頁面。");
    for (const auto& mask : request.masks)
        if (mask.page < 0 || mask.page >= request.pageCount || !geometry::isValidRect(mask.bounds))
            throw RedactError("遮蔽範圍與文件不符。");
    if (int(bool(request.numbering)) + int(bool(request.markings)) + int(request.compression.has_value()) > 1)
        throw RedactError("請分別另存壓縮、卷證編號或頁面標示副本。");
    if (request.numbering) request.numbering->checkRange(N);
    const auto masks = masksByPage(request.masks);
    const fs::path target = chooseTarget(request);
    auto pageSource = request.pageSource;
    if (!pageSource && pdfSource) pageSource = openedPageSource(request);
    if (!pageSource) throw std::invalid_argument("a page source is needed for a picture source");

    OutputStaging staging(target.parent_path(), stagingPrefix, "無法寫入原檔所在資料夾，請將 PDF 移至可寫入的位置。");
    std::optional<PDFFileSink> sink;
    std::optional<ImagePageWriter> context;
    try {
        sink.emplace(staging.fd());
        context.emplace(*sink);
    } catch (const std::exception&) {
        throw RedactError("無法建立輸出 PDF。");
    }
    const PageBandSource* bands = request.markings ? static_cast<const PageBandSource*>(request.markings.get())
                                                   : request.numbering.get();
    auto pageMasks = [&](int64_t sourcePage) {
        auto found = masks.find(sourcePage);
        return found == masks.end() ? std::vector<Mask>{} : found->second;
    };
    for (int64_t i = 0; i < N; ++i) {
        if (request.stop.stop_requested()) throw OperationCancelled();
        const auto& item = items[size_t(i)];
        if (request.compression && plan) {
            request.compression->encodePage(item, plan.get(), pageMasks(item.sourcePage), pageSource,
                                            request.stop)
                .drawPage(*context);
        } else {
            PagePicture picture;
            std::vector<Mask> burnt;
            if (item.blank) {
                picture = {PDFService::blankPageImage(1600, item.blank->width, item.blank->height), item.blank->width,
                           item.blank->height};
            } else if (item.copied && plan) {
                picture = plan->copiedPage(*item.copied, PDFService::outputResolution);
                burnt = plan->copiedMasks(*item.copied);
            } else {
                picture = pageSource(item.sourcePage);
            }
            if (!item.copied) burnt = pageMasks(item.sourcePage);
            double w = picture.width, h = picture.height;
            PageBitmap image = PDFService::redactedPageImage(picture.image, burnt, 1, request.stop);
            picture.image = PageBitmap();
            if (request.draft) {
                int before = image.height;
                image = PDFService::drawDraftWatermark(image, int(item.sourcePage), item.copied.has_value());
                h *= double(image.height) / double(before);
            } else if (request.markings) {
                image = request.markings->applyWatermark(std::move(image), item.clockwiseDegrees, i + 1, N, w, h);
            }
            const int turns = int(((item.clockwiseDegrees % 360) + 360) % 360 / 90);
            const double W = turns % 2 ? h : w, H = turns % 2 ? w : h;
            std::optional<PageBand> top, bottom;
            if (bands) {
                top = bands->top(i + 1, N, W);
                bottom = bands->bottom(i + 1, N, W);
            }
            const double bottomHeight = bottom ? bottom->height : 0, topHeight = top ? top->height : 0;
            context->beginPage(W, H + bottomHeight + topHeight);
            context->saveState();
            context->translate(0, bottomHeight);
            if (turns == 1) context->translate(0, w);
            if (turns == 2) context->translate(w, h);
            if (turns == 3) context->translate(h, 0);
            context->rotateQuarterTurns(-turns);
            context->drawImage(image, Rect{0, 0, w, h}, request.stop);
            context->restoreState();
            if (bottom) drawBand(*context, *bottom, W, 0);
            if (top) drawBand(*context, *top, W, bottomHeight + H);
            context->endPage();
        }
        if (request.progress) {
            if (request.progressOffset && request.progressTotal)
                request.progress(*request.progressOffset + i + 1, *request.progressTotal);
            else
                request.progress(i + 1, N);
        }
    }
    context->finish();
    context.reset();
    sink.reset();

    verifyPictureOnly(staging, N);
    if (request.stop.stop_requested()) throw OperationCancelled();
    if (FileDigest::sha256(request.source) != request.fingerprint) throw RedactError("原始文件已變動，輸出已取消。");
    if (plan) plan->recheck();
    if (request.beforeCommit) request.beforeCommit();
    staging.commit(target);
    return target;
}

}  // namespace velvane::core
