#include "VelvaneCore/output/PDFSearchable.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <unicode/uchar.h>

#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/OutputStaging.h"
#include "VelvaneCore/output/SearchablePDFWriter.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace jsonfields;

namespace {

const char* const invalidInput = "頁碼或遮蔽座標無效，未建立可搜尋 PDF。";
const char* const invalidText = "OCR 文字或座標無效，未儲存可搜尋 PDF。";
const char* const pagesUnverified = "可搜尋 PDF 頁面驗證失敗，未儲存結果。";
const char* const textUnverified = "可搜尋 PDF 文字讀回不一致，未儲存結果。";

bool isPDF(const fs::path& path) { return unicode::lowercased(path.extension().string()) == ".pdf"; }

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : result;
}

void validateInputs(const PDFSearchable::Request& request, int64_t n) {
    for (int64_t page : request.removedPages)
        if (page < 0 || page >= n) throw RedactError(invalidInput);
    for (const auto& mask : request.masks) {
        if (mask.page < 0 || mask.page >= n || !geometry::isValidRect(mask.bounds)) throw RedactError(invalidInput);
        if (!std::isfinite(mask.effectivePadding()) || (!mask.kind && mask.padding < 0)) throw RedactError(invalidInput);
    }
}

fs::path destination(const PDFSearchable::Request& request) {
    fs::path target = request.output
                          ? *request.output
                          : PrivateFiles::availableURL(request.source,
                                                       request.redacted ? "_去識別化_可搜尋" : "_原文_可搜尋", "pdf");
    std::error_code ec;
    bool exists = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    if (!target.is_absolute() || !isPDF(target) || resolved(target) == resolved(request.source) || exists)
        throw RedactError("請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。");
    return target;
}

bool hasForbiddenControl(const std::string& text) {
    for (char32_t c : unicode::toUTF32(text)) {
        int type = u_charType(UChar32(c));
        if ((type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) && !unicode::isWhiteSpace(c)) return true;
    }
    return false;
}

bool touches(const Rect& a, const Rect& b) {
    return a.x <= b.maxX() && b.x <= a.maxX() && a.y <= b.maxY() && b.y <= a.maxY();
}

struct PageText {
    std::vector<TextRegion> kept;
    std::string joined;
};

std::vector<TextRegion> officeRegions(const PDFDocument& document, int64_t sourcePage) {
    auto page = document.page(int(sourcePage));
    if (!page) throw RedactError("無法讀取 Office 排版頁面。");
    if (unicode::trimmed(PDFPageText::read(*page).text).empty()) return {};
    return NativePDFText::regions(*page, sourcePage);
}

}  // namespace

json SearchablePDFResult::toJSON() const {
    json object{{"output", fileurl::encode(output)},
                {"pageCount", pageCount},
                {"pagesWithoutText", pagesWithoutText},
                {"omittedRegions", omittedRegions}};
    if (archive) object["archive"] = *archive;
    return object;
}

SearchablePDFResult SearchablePDFResult::fromJSON(const json& value) {
    SearchablePDFResult result;
    auto url = fileurl::decode(requireString(value, "output"));
    if (!url) throw JSONFieldError("key \"output\": not a file URL");
    result.output = *url;
    result.pageCount = requireInt(value, "pageCount");
    if (!value.contains("pagesWithoutText") || !value["pagesWithoutText"].is_array())
        throw JSONFieldError("key \"pagesWithoutText\": missing");
    for (const auto& page : value["pagesWithoutText"]) {
        if (!page.is_number_integer()) throw JSONFieldError("key \"pagesWithoutText\": not integers");
        result.pagesWithoutText.push_back(page.get<int64_t>());
    }
    result.omittedRegions = requireInt(value, "omittedRegions");
    if (value.contains("archive")) result.archive = value["archive"];
    return result;
}

std::map<uint32_t, int64_t> PDFSearchable::textSignature(const std::string& text) {
    std::map<uint32_t, int64_t> counts;
    for (char32_t c : unicode::toUTF32(unicode::nfc(text)))
        if (!unicode::isWhiteSpace(c)) ++counts[uint32_t(c)];
    return counts;
}

Rect PDFSearchable::protectedArea(const Mask& mask, int pictureWidth, int pictureHeight) {
    double grow = mask.effectivePadding() + 2;
    double dx = grow / std::max(pictureWidth, 1), dy = grow / std::max(pictureHeight, 1);
    Rect grown{mask.bounds.x - dx, mask.bounds.y - dy, mask.bounds.width + 2 * dx, mask.bounds.height + 2 * dy};
    return geometry::intersection(grown, geometry::unit);
}

SearchablePDFResult PDFSearchable::exportSearchable(const Request& request) {
    if (request.stop.stop_requested()) throw OperationCancelled();
    if (!isPDF(request.source) || FileDigest::sha256(request.source) != request.fingerprint)
        throw RedactError("請重新開啟未變動的 PDF 原檔。");
    PDFDocument document = PDFService::loadDocument(request.source);
    const int64_t n = document.pageCount();
    validateInputs(request, n);

    std::shared_ptr<const RedactedPagePlan> plan;
    std::vector<PDFPageArrangement::Item> items;
    if (request.redacted) {
        plan = request.arrangement ? request.arrangement(request.fingerprint, n, request.removedPages)
                                   : std::make_shared<FixedPagePlan>(PDFPageArrangement::identity(request.fingerprint, n),
                                                                     request.removedPages);
        items = plan->pages();
    } else {
        for (int64_t page = 0; page < n; ++page) items.push_back({page, 0, std::nullopt, std::nullopt});
    }
    std::map<int64_t, std::vector<Mask>> enabled;
    for (const auto& mask : request.masks)
        if (mask.enabled) enabled[mask.page].push_back(mask);

    const fs::path target = destination(request);
    OutputStaging staging(target.parent_path(), stagingPrefix, "無法建立新檔案；請選擇可寫入且尚未存在的檔名。");
    std::optional<PDFFileSink> sink(std::in_place, staging.fd());
    std::optional<SearchablePDFWriter> writer(std::in_place, *sink);
    writer->writeHeader();

    const int64_t N = int64_t(items.size());
    auto report = [&](int64_t done) {
        if (!request.progress) return;
        if (request.progressOffset && request.progressTotal)
            request.progress(*request.progressOffset + done, *request.progressTotal);
        else
            request.progress(done, N);
    };
    SearchablePDFResult result;
    std::vector<std::map<uint32_t, int64_t>> expected;
    int64_t documentBytes = 0;
    for (int64_t i = 0; i < N; ++i) {
        if (request.stop.stop_requested()) throw OperationCancelled();
        report(i);
        const auto& item = items[size_t(i)];
        if (item.blank) {
            writer->addPage(PDFService::blankPageImage(1600, item.blank->width, item.blank->height), {},
                            int(item.clockwiseDegrees), item.blank->width, item.blank->height, request.stop);
            expected.emplace_back();
            report(i + 1);
            continue;
        }
        PagePicture picture;
        std::vector<Mask> masks;
        int64_t textPage;
        if (item.copied && plan) {
            picture = plan->copiedPage(*item.copied, PDFService::outputResolution);
            for (auto& mask : plan->copiedMasks(*item.copied))
                if (mask.enabled) masks.push_back(mask);
            textPage = i;
        } else {
            auto page = document.page(int(item.sourcePage));
            if (!page) throw RedactError("無法讀取 PDF 頁面。");
            PageSize size = PDFService::pageSize(*page);
            picture = {PDFService::renderPageImage(*page, PDFService::outputResolution), size.width, size.height};
            if (auto found = enabled.find(item.sourcePage); found != enabled.end()) masks = found->second;
            textPage = item.sourcePage;
        }
        if (!masks.empty()) picture.image = PDFService::redactedPageImage(picture.image, masks, 1, request.stop);
        std::vector<Rect> protectedAreas;
        for (const auto& mask : masks)
            protectedAreas.push_back(protectedArea(mask, picture.image.width, picture.image.height));

        std::vector<TextRegion> regions = request.layer.ocr
                                              ? request.layer.ocr->recognize(picture.image, textPage, request.stop)
                                              : officeRegions(document, item.sourcePage);
        PageText text;
        for (auto& region : regions) {
            documentBytes += int64_t(region.text.size());
            if (documentBytes > documentTextLimit || region.page != textPage || !geometry::isValidRect(region.bounds) ||
                unicode::utf16Length(region.text) > regionTextLimit || hasForbiddenControl(region.text))
                throw RedactError(invalidText);
            bool guarded = false;
            for (const auto& area : protectedAreas) guarded = guarded || touches(region.bounds, area);
            if (guarded) {
                ++result.omittedRegions;
                continue;
            }
            if (unicode::trimmed(region.text).empty()) continue;
            text.joined += region.text;
            text.kept.push_back(std::move(region));
        }
        if (text.kept.empty()) result.pagesWithoutText.push_back(item.copied ? item.sourcePage : item.sourcePage + 1);
        writer->addPage(picture.image, text.kept, int(item.clockwiseDegrees), picture.width, picture.height,
                        request.stop);
        expected.push_back(textSignature(text.joined));
        report(i + 1);
    }
    writer->finish();
    writer.reset();
    sink.reset();

    auto bytes = staging.readBack();
    std::optional<PDFDocument> written;
    try {
        if (bytes) written = PDFDocument::openData(std::move(*bytes));
    } catch (const PDFDocument::OpenError&) {
    }
    if (!written || written->pageCount() != N) throw RedactError(pagesUnverified);
    if (QPDF* structure = written->structure(); !structure || structure->getRoot().hasKey("/Outlines"))
        throw RedactError(pagesUnverified);
    for (int64_t k = 0; k < N; ++k) {
        if (request.stop.stop_requested()) throw OperationCancelled();
        auto page = written->page(int(k));
        if (!page || pageHasAnnotations(*page) || textSignature(PDFPageText::read(*page).text) != expected[size_t(k)])
            throw RedactError(textUnverified);
    }
    if (request.stop.stop_requested()) throw OperationCancelled();
    if (FileDigest::sha256(request.source) != request.fingerprint) throw RedactError("原始文件已變動，輸出已取消。");
    if (plan) plan->recheck();
    if (request.beforeCommit) request.beforeCommit();
    staging.commit(target);
    result.output = target;
    result.pageCount = written->pageCount();
    return result;
}

}  // namespace velvane::core
