#include "VelvaneCore/jobs/DocumentSearch.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/ContentStreamFilters.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr int64_t contextBefore = 40;
constexpr int64_t contextAfter = 60;

// Simple (one-to-one) case folding keeps every match on whole code points of the original.
std::u32string folded(std::string_view text) {
    std::u32string result = unicode::toUTF32(text);
    for (char32_t& c : result) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    return result;
}

// UTF-16 offset of every code point, plus the total length at the end.
std::vector<int64_t> utf16Offsets(const std::u32string& text) {
    std::vector<int64_t> offsets;
    offsets.reserve(text.size() + 1);
    int64_t at = 0;
    for (char32_t c : text) {
        offsets.push_back(at);
        at += c > 0xFFFF ? 2 : 1;
    }
    offsets.push_back(at);
    return offsets;
}

// The window widened outwards to whole grapheme clusters.
TextRange widenedToGraphemes(const std::vector<TextRange>& clusters, int64_t start, int64_t end) {
    for (const TextRange& cluster : clusters) {
        if (cluster.location <= start && start < cluster.end()) start = cluster.location;
        if (cluster.location < end && end < cluster.end()) end = cluster.end();
    }
    return TextRange{start, end - start};
}

std::string contextText(const std::string& text, TextRange window) {
    std::string context = unicode::substringUTF16(text, window).value_or("");
    std::replace(context.begin(), context.end(), '\n', ' ');
    return context;
}

bool holdsSearchableText(const std::vector<const TextRegion*>& regions) {
    return std::any_of(regions.begin(), regions.end(),
                       [](const TextRegion* region) { return !unicode::trimmed(region->text).empty(); });
}

}  // namespace

std::vector<DocumentSearchHit> DocumentSearch::matches(const std::string& query, const std::string& text,
                                                       int64_t page, int64_t limit) {
    if (!unicode::isValidUTF8(query) || !unicode::isValidUTF8(text)) return {};
    const std::string trimmed = unicode::trimmed(query);
    if (trimmed.empty() || unicode::utf16Length(trimmed) > queryLimit || limit < 1 || text.empty()) return {};
    const std::u32string needle = folded(trimmed);
    const std::u32string haystack = folded(text);
    const std::vector<int64_t> offsets = utf16Offsets(unicode::toUTF32(text));
    const int64_t textLength = offsets.back();
    std::vector<TextRange> clusters;

    std::vector<DocumentSearchHit> hits;
    size_t from = 0;
    while (int64_t(hits.size()) < limit && from < haystack.size()) {
        size_t found = haystack.find(needle, from);
        if (found == std::u32string::npos) break;
        const int64_t location = offsets[found];
        const int64_t length = offsets[found + needle.size()] - location;
        if (clusters.empty()) clusters = unicode::graphemeRanges(text);
        TextRange window = widenedToGraphemes(clusters, std::max<int64_t>(0, location - contextBefore),
                                              std::min(location + length + contextAfter, textLength));
        DocumentSearchHit hit;
        hit.page = page;
        hit.offset = location;
        hit.length = length;
        hit.context = contextText(text, window);
        hit.contextOffset = location - window.location;
        hits.push_back(std::move(hit));
        from = found + needle.size();
    }
    return hits;
}

std::string DocumentSearch::joinedText(const std::vector<const TextRegion*>& regions) {
    std::string joined;
    for (size_t i = 0; i < regions.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += regions[i]->text;
    }
    return joined;
}

void DocumentSearch::locateInRegions(DocumentSearchHit& hit, const std::vector<const TextRegion*>& regions) {
    int64_t regionStart = 0;
    const int64_t hitEnd = hit.offset + hit.length;
    for (const TextRegion* region : regions) {
        const int64_t regionLength = unicode::utf16Length(region->text);
        const int64_t overlapStart = std::max(hit.offset, regionStart) - regionStart;
        const int64_t overlapEnd = std::min(hitEnd, regionStart + regionLength) - regionStart;
        if (overlapEnd > overlapStart) {
            std::optional<Rect> united;
            for (const TextGlyph& glyph : region->glyphs) {
                if (glyph.range.end() <= overlapStart || glyph.range.location >= overlapEnd) continue;
                if (!geometry::isValidRect(glyph.bounds)) continue;
                if (!united) {
                    united = glyph.bounds;
                } else {
                    double x0 = std::min(united->x, glyph.bounds.x), y0 = std::min(united->y, glyph.bounds.y);
                    double x1 = std::max(united->maxX(), glyph.bounds.maxX());
                    double y1 = std::max(united->maxY(), glyph.bounds.maxY());
                    united = Rect{x0, y0, x1 - x0, y1 - y0};
                }
            }
            if (united) {
                hit.bounds.push_back(*united);
                if (region->estimated) hit.estimated = true;
            } else if (geometry::isValidRect(region->bounds)) {
                hit.bounds.push_back(region->bounds);
                hit.estimated = true;
            }
        }
        regionStart += regionLength + 1;
    }
}

std::optional<PDFPageText> DocumentSearch::pageText(const PDFDocument& document, int64_t index) {
    if (index < 0 || index >= document.pageCount()) return std::nullopt;
    try {
        std::optional<PDFPage> page = document.page(int(index));
        if (!page || hasImageFilteredContent(*page)) return std::nullopt;
        return PDFPageText::read(*page);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DocumentSearch::locateOnPage(DocumentSearchHit& hit, const PDFPageText& pageText) {
    std::u16string text16 = unicode::toUTF16(pageText.text);
    int64_t lineStart = hit.offset;
    const int64_t end = hit.offset + hit.length;
    for (int64_t at = hit.offset; at <= end; ++at) {
        bool lineEnds = at == end || (at < int64_t(text16.size()) && text16[size_t(at)] == u'\n');
        if (!lineEnds) continue;
        if (at > lineStart) {
            std::optional<Rect> box = pageText.normalizedBounds(TextRange{lineStart, at - lineStart});
            if (box && geometry::isValidRect(*box)) hit.bounds.push_back(*box);
        }
        lineStart = at + 1;
    }
}

DocumentSearchResult DocumentSearch::search(const std::string& query, const std::filesystem::path& document,
                                            const std::vector<TextRegion>& regions,
                                            const std::set<int64_t>& removedPages, const std::set<int64_t>& ocrPages,
                                            std::stop_token stop) {
    if (!unicode::isValidUTF8(query) || unicode::trimmed(query).empty() || unicode::utf16Length(query) > queryLimit)
        throw RedactError(queryMessage);
    std::optional<PDFDocument> pdf;
    try {
        pdf = PDFDocument::open(document);
    } catch (const PDFDocument::OpenError&) {
        throw RedactError(openMessage);
    }
    std::map<int64_t, std::vector<const TextRegion*>> byPage;
    for (const TextRegion& region : regions) byPage[region.page].push_back(&region);

    DocumentSearchResult result;
    const int64_t pageCount = pdf->pageCount();
    for (int64_t index = 0; index < pageCount; ++index) {
        if (removedPages.count(index)) continue;
        if (stop.stop_requested()) throw OperationCancelled();
        const int64_t budget = hitLimit + 1 - int64_t(result.hits.size());
        std::vector<DocumentSearchHit> found;
        auto saved = byPage.find(index);
        if (ocrPages.count(index) || saved != byPage.end()) {
            static const std::vector<const TextRegion*> none;
            const std::vector<const TextRegion*>& pageRegions = saved == byPage.end() ? none : saved->second;
            found = matches(query, joinedText(pageRegions), index, budget);
            for (DocumentSearchHit& hit : found) locateInRegions(hit, pageRegions);
            if (!holdsSearchableText(pageRegions)) result.unsearchablePages.push_back(index);
        } else {
            std::optional<PDFPageText> pageText = DocumentSearch::pageText(*pdf, index);
            if (!pageText || unicode::trimmed(pageText->text).empty()) {
                result.unsearchablePages.push_back(index);
            } else {
                found = matches(query, pageText->text, index, budget);
                for (DocumentSearchHit& hit : found) locateOnPage(hit, *pageText);
            }
        }
        result.hits.insert(result.hits.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
        if (int64_t(result.hits.size()) > hitLimit) {
            result.hits.resize(size_t(hitLimit));
            result.truncated = true;
            break;
        }
    }
    return result;
}

}  // namespace velvane::core
