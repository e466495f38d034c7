#include "VelvaneCore/comparison/ComparisonGeometry.h"

#include <algorithm>
#include <unordered_map>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;
using nlohmann::json;

namespace {

constexpr const char* mismatch = "比較字詞位置與原文不符，請重新比較。";

[[noreturn]] void fail() { throw RedactError(mismatch); }

NormalizedRect rectFrom(const json& value) {
    if (!value.is_array()) throw JSONFieldError("rect: expected an array");
    NormalizedRect r;
    for (const auto& v : value) {
        if (!v.is_number()) throw JSONFieldError("rect: expected numbers");
        r.push_back(v.get<double>());
    }
    return r;
}

// True when the UTF-16 stretch holds something a page would draw.
bool hasInk(const std::u16string& text, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
        char32_t c = text[static_cast<size_t>(i)];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < to && text[static_cast<size_t>(i + 1)] >= 0xDC00 &&
            text[static_cast<size_t>(i + 1)] <= 0xDFFF) {
            return true;  // every supplementary character is outside the blank set
        }
        if (!unicode::isSeparatorOrLineEnd(c)) return true;
    }
    return false;
}

struct Stretch {
    int64_t s, e;
};

void checkGlyphs(const ComparisonLineGeometry& line, int64_t n) {
    int64_t end = 0;
    for (const auto& g : line.glyphs) {
        if (g.start < end || g.length < 1 || g.start + g.length > n || !isNormalizedRect(g.rect)) fail();
        end = g.start + g.length;
    }
}

}  // namespace

json ComparisonGlyph::toJSON() const { return json{{"start", start}, {"length", length}, {"rect", rect}}; }
ComparisonGlyph ComparisonGlyph::fromJSON(const json& v) {
    return {jf::requireInt(v, "start"), jf::requireInt(v, "length"), rectFrom(jf::require(v, "rect"))};
}

json ComparisonLineGeometry::toJSON() const {
    json g = json::array();
    for (const auto& glyph : glyphs) g.push_back(glyph.toJSON());
    return json{{"line", line}, {"text", text}, {"glyphs", g}, {"estimated", estimated}};
}
ComparisonLineGeometry ComparisonLineGeometry::fromJSON(const json& v) {
    ComparisonLineGeometry l;
    l.line = jf::requireInt(v, "line");
    l.text = jf::requireString(v, "text");
    for (const auto& g : jf::require(v, "glyphs")) l.glyphs.push_back(ComparisonGlyph::fromJSON(g));
    l.estimated = jf::requireBool(v, "estimated");
    return l;
}

json ComparisonPageGeometry::toJSON() const {
    json l = json::array();
    for (const auto& line : lines) l.push_back(line.toJSON());
    return json{{"fingerprint", fingerprint}, {"page", page}, {"lines", l}};
}
ComparisonPageGeometry ComparisonPageGeometry::fromJSON(const json& v) {
    ComparisonPageGeometry p;
    p.fingerprint = jf::requireString(v, "fingerprint");
    p.page = jf::requireInt(v, "page");
    for (const auto& l : jf::require(v, "lines")) p.lines.push_back(ComparisonLineGeometry::fromJSON(l));
    return p;
}

json ComparisonHighlights::toJSON() const {
    return json{{"rects", rects}, {"approximate", approximate}, {"unlocated", unlocated}};
}
ComparisonHighlights ComparisonHighlights::fromJSON(const json& v) {
    ComparisonHighlights h;
    for (const auto& r : jf::require(v, "rects")) h.rects.push_back(rectFrom(r));
    h.approximate = jf::requireBool(v, "approximate");
    h.unlocated = jf::requireInt(v, "unlocated");
    return h;
}

ComparisonHighlights ComparisonGeometry::highlights(const ComparisonPageGeometry& geometry,
                                                    const std::string& fingerprint, int64_t page,
                                                    const std::vector<ComparisonUnit>& units,
                                                    const std::vector<ComparisonInlineRange>& ranges, bool coarse,
                                                    const ComparisonCheckpoint& checkpoint) {
    auto check = [&] {
        if (checkpoint) checkpoint();
    };
    check();
    if (geometry.fingerprint != fingerprint || geometry.page != page || page < 0) fail();
    if (units.size() > 100000 || geometry.lines.size() > 100000) fail();
    size_t glyphCount = 0;
    for (const auto& line : geometry.lines) glyphCount += line.glyphs.size();
    if (glyphCount > 500000) fail();
    int64_t total = 0;
    for (const auto& u : units) total += unicode::utf16Length(u.text) + 1;
    if (total > 20100000) fail();
    if (ranges.size() > 100000) fail();
    int64_t previousEnd = 0;
    for (const auto& r : ranges) {
        if (r.location < previousEnd || r.length < 1 || r.location + r.length > total - 1) fail();
        previousEnd = r.location + r.length;
    }
    std::unordered_map<int64_t, const ComparisonLineGeometry*> lineIndex;
    for (const auto& line : geometry.lines)
        if (line.line < 0 || !lineIndex.emplace(line.line, &line).second) fail();

    ComparisonHighlights out;
    int64_t offset = 0;
    size_t cursor = 0;
    for (const auto& unit : units) {
        check();
        int64_t n = unicode::utf16Length(unit.text);
        if (unit.page != page) {
            offset += n + 1;
            continue;
        }
        while (cursor < ranges.size() && ranges[cursor].end() <= offset) ++cursor;
        std::vector<Stretch> stretches;
        for (size_t i = cursor; i < ranges.size() && ranges[i].location < offset + n; ++i) {
            int64_t s = std::max(ranges[i].location, offset), e = std::min(ranges[i].end(), offset + n);
            if (e > s) stretches.push_back({s - offset, e - offset});
        }
        if (stretches.empty()) {
            offset += n + 1;
            continue;
        }
        auto found = lineIndex.find(unit.line);
        if (found == lineIndex.end() || found->second->text != unit.text) fail();
        const ComparisonLineGeometry& line = *found->second;
        checkGlyphs(line, n);
        std::u16string text = unicode::toUTF16(unit.text);
        std::vector<NormalizedRect> boxes;
        bool covered = true;
        size_t glyph = 0;
        for (const auto& stretch : stretches) {
            check();
            while (glyph < line.glyphs.size() && line.glyphs[glyph].start + line.glyphs[glyph].length <= stretch.s)
                ++glyph;
            size_t remembered = glyph;
            int64_t position = stretch.s;
            for (; glyph < line.glyphs.size() && line.glyphs[glyph].start < stretch.e; ++glyph) {
                const auto& g = line.glyphs[glyph];
                int64_t gapEnd = std::max(g.start, stretch.s);
                if (position < gapEnd && hasInk(text, position, gapEnd)) covered = false;
                position = std::max(position, std::min(g.start + g.length, stretch.e));
                boxes.push_back(g.rect);
            }
            if (position < stretch.e && hasInk(text, position, stretch.e)) covered = false;
            glyph = remembered;
        }
        if (!coarse && !unit.estimated && !line.estimated && covered &&
            out.rects.size() + boxes.size() <= maximumBoxes) {
            if (boxes.empty())
                ++out.unlocated;
            else
                out.rects.insert(out.rects.end(), boxes.begin(), boxes.end());
        } else {
            out.approximate = true;
            if (unit.rect && isNormalizedRect(*unit.rect) && out.rects.size() <= maximumBoxes - 1)
                out.rects.push_back(*unit.rect);
            else
                ++out.unlocated;
        }
        offset += n + 1;
    }
    return out;
}

}  // namespace velvane::core
