#include "VelvaneCore/detection/SpanMask.h"

#include <algorithm>

#include "VelvaneCore/records/ReadableLabel.h"
#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

const std::string& TextGeometryError::description() const {
    static const std::string messages[] = {"個資無法取得完整字元位置。", "個資座標無法驗證。",
                                           "個資字元範圍與相鄰文字重疊。"};
    return messages[int(case_)];
}

namespace SpanMask {

namespace {
Rect unite(const std::optional<Rect>& a, const Rect& b) {
    if (!a) return b;
    const double x0 = std::min(a->x, b.x), y0 = std::min(a->y, b.y);
    const double x1 = std::max(a->maxX(), b.maxX()), y1 = std::max(a->maxY(), b.maxY());
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool intersects(const TextRange& a, const TextRange& b) {
    return std::min(a.end(), b.end()) - std::max(a.location, b.location) > 0;
}
}  // namespace

Mask masks(const TextRegion& region, TextRange span, PIIKind kind, const std::string& reason) {
    const auto spanText =
        span.location >= 0 && span.length >= 1 ? unicode::substringUTF16(region.text, span) : std::nullopt;
    if (!spanText) throw RedactError("個資文字範圍無效。");

    std::vector<const TextGlyph*> selected, others;
    for (const auto& glyph : region.glyphs) (intersects(glyph.range, span) ? selected : others).push_back(&glyph);
    const auto characters = textmatching::matchingCharacters(*spanText);
    if (characters.empty() || characters.size() != selected.size())
        throw TextGeometryError(TextGeometryError::Case::missingCharacters);

    std::optional<Rect> united;
    for (const TextGlyph* glyph : selected) united = unite(united, geometry::standardized(glyph->bounds));
    if (!geometry::isValidRect(*united)) throw TextGeometryError(TextGeometryError::Case::invalidBounds);
    for (const TextGlyph* glyph : others) {
        const Rect box = geometry::standardized(glyph->bounds);
        const Rect overlap = geometry::intersection(box, *united);
        if (overlap.width * overlap.height > 0.55 * box.width * box.height)
            throw TextGeometryError(TextGeometryError::Case::overlappingCharacters);
    }

    Mask mask;
    mask.id = UUID::random();
    mask.page = region.page;
    mask.bounds = *united;
    mask.kind = kind;
    mask.reason = reason + "：" + piikind::displayName(kind) +
                  (region.estimated ? "（OCR 字元定位，請核對邊界）" : "（字元範圍）");
    mask.enabled = true;
    if (kind == PIIKind::name) mask.replacement = maskedName(*spanText);
    mask.padding = region.estimated ? 2.0 : 1.0;
    mask.originalText = *spanText;
    mask.context = region.text;
    return mask;
}

std::string maskedName(const std::string& name) { return readablelabel::maskedName(name); }

}  // namespace SpanMask
}  // namespace velvane::core
