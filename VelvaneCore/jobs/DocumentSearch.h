#pragma once
// Finding text in one PDF, page by page: the page's own text layer, or for recognised pages the
// joined texts of their saved regions. Searching changes nothing on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/CaseSearchHit.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

class PDFDocument;
struct PDFPageText;

struct DocumentSearchHit {
    int64_t page = 0;
    int64_t offset = 0;  // UTF-16 units in the page text
    int64_t length = 0;
    std::string context;  // around the match, line feeds shown as spaces
    std::vector<Rect> bounds;
    bool estimated = false;
    std::optional<int64_t> contextOffset;

    std::string id() const { return std::to_string(page) + ":" + std::to_string(offset); }
    bool operator==(const DocumentSearchHit&) const = default;
};

struct DocumentSearchResult {
    std::vector<DocumentSearchHit> hits;
    std::vector<int64_t> unsearchablePages;
    bool truncated = false;
};

struct DocumentSearch {
    static constexpr int64_t queryLimit = 200;
    static constexpr int64_t hitLimit = 1'000;
    static constexpr const char* queryMessage = "請輸入 1–200 字的搜尋文字。";
    static constexpr const char* openMessage = "無法開啟 PDF 搜尋。";

    // Throws RedactError for a bad query or an unopenable PDF, OperationCancelled between pages.
    static DocumentSearchResult search(const std::string& query, const std::filesystem::path& document,
                                       const std::vector<TextRegion>& regions, const std::set<int64_t>& removedPages,
                                       const std::set<int64_t>& ocrPages, std::stop_token stop = {});
    // Case-insensitive literal matches of the trimmed query in text, never overlapping, without
    // rectangles; empty for a query or text it cannot use. Never throws.
    static std::vector<DocumentSearchHit> matches(const std::string& query, const std::string& text, int64_t page,
                                                  int64_t limit);
    // The page text of a recognised page: its regions' texts joined with line feeds.
    static std::string joinedText(const std::vector<const TextRegion*>& regions);
    // Locates a hit's UTF-16 range in a page's regions (rectangles and the estimated flag).
    static void locateInRegions(DocumentSearchHit& hit, const std::vector<const TextRegion*>& regions);
    // Locates a hit on a PDF page's text layer, one rectangle per line it covers.
    static void locateOnPage(DocumentSearchHit& hit, const PDFPageText& pageText);
    // The text layer of a page as every text search reads it (pages drawn only through image
    // filters have none); nullopt for a page that is missing or unreadable.
    static std::optional<PDFPageText> pageText(const PDFDocument& document, int64_t index);
    // A case-search hit placed in this document again: its rectangles on the saved regions of a
    // recognised page, else on the PDF text layer; nothing when the page text's digest or the
    // source no longer matches. Never throws.
    static std::optional<DocumentSearchHit> resolve(const CaseSearchHit& hit, const std::vector<TextRegion>& regions,
                                                    const std::set<int64_t>& ocrPages);
};

}  // namespace velvane::core
