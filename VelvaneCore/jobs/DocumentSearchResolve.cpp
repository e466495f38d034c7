// Placing a case-search hit in an opened document again.
#include <map>

#include "VelvaneCore/jobs/CaseSearchHitCheck.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

bool pageTextMatches(const CaseSearchHit& hit, const std::string& text) {
    return hit.offset + hit.length <= unicode::utf16Length(text) && FileDigest::sha256Hex(text) == *hit.pageTextDigest;
}

DocumentSearchHit located(const CaseSearchHit& hit) {
    DocumentSearchHit result;
    result.page = hit.position;
    result.offset = hit.offset;
    result.length = hit.length;
    result.context = hit.context;
    return result;
}

std::optional<DocumentSearchHit> tableHit(const CaseSearchHit& hit) {
    if (!casesearchhit::tableLocationIsValid(hit)) return std::nullopt;
    try {
        casesearchhit::verifySource(hit);
    } catch (...) {
        return std::nullopt;
    }
    const std::vector<double>& box = *hit.tableBounds;
    DocumentSearchHit result = located(hit);
    result.offset = 0;
    result.length = 0;
    result.bounds.push_back(Rect{box[0], box[1], box[2], box[3]});
    return result;
}

std::optional<DocumentSearchHit> textLayerHit(const CaseSearchHit& hit) {
    if (hit.coordinateKind.value != "pdf") return std::nullopt;
    std::optional<std::filesystem::path> path = fileurl::decode(hit.source);
    if (!path) return std::nullopt;
    try {
        PDFDocument pdf = PDFDocument::open(*path);
        std::optional<PDFPageText> pageText = DocumentSearch::pageText(pdf, hit.position);
        if (!pageText || !pageTextMatches(hit, pageText->text)) return std::nullopt;
        DocumentSearchHit result = located(hit);
        DocumentSearch::locateOnPage(result, *pageText);
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<DocumentSearchHit> DocumentSearch::resolve(const CaseSearchHit& hit, const std::vector<TextRegion>& regions,
                                                         const std::set<int64_t>& ocrPages) {
    if (hit.tableBounds) return tableHit(hit);
    if (!hit.pageTextDigest || hit.position < 0 || hit.offset < 0 || hit.length <= 0) return std::nullopt;
    std::vector<const TextRegion*> pageRegions;
    for (const TextRegion& region : regions)
        if (region.page == hit.position) pageRegions.push_back(&region);
    if (ocrPages.count(hit.position) || !pageRegions.empty()) {
        if (!pageTextMatches(hit, joinedText(pageRegions))) return std::nullopt;
        DocumentSearchHit result = located(hit);
        locateInRegions(result, pageRegions);
        return result;
    }
    return textLayerHit(hit);
}

}  // namespace velvane::core
