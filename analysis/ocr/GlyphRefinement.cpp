#include "analysis/ocr/GlyphRefinement.h"

#include <algorithm>
#include <cmath>

namespace velvane::ai {

using core::Rect;
using core::TextGlyph;

namespace {
constexpr int kInkLimit = 599;

bool formsOneLine(const std::vector<TextGlyph>& glyphs) {
    for (size_t i = 1; i < glyphs.size(); ++i) {
        const Rect& a = glyphs[i - 1].bounds;
        const Rect& b = glyphs[i].bounds;
        if (!(b.x + b.width / 2 > a.x + a.width / 2)) return false;
        if (!(std::fabs((a.y + a.height / 2) - (b.y + b.height / 2)) < 0.4 * std::min(a.height, b.height))) return false;
        if (!(a.maxX() - b.x < 0.2 * std::min(a.width, b.width))) return false;
    }
    return true;
}
}  // namespace

std::vector<TextGlyph> refineGlyphBoxes(const std::vector<TextGlyph>& glyphs, const core::PageBitmap& image) {
    if (glyphs.size() < 2 || image.empty() || !formsOneLine(glyphs)) return glyphs;
    const double W = image.width, H = image.height;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& g : glyphs) {
        minX = std::min(minX, g.bounds.x);
        minY = std::min(minY, g.bounds.y);
        maxX = std::max(maxX, g.bounds.maxX());
        maxY = std::max(maxY, g.bounds.maxY());
    }
    const int cx0 = std::max(0, int(std::floor(minX * W))), cy0 = std::max(0, int(std::floor(minY * H)));
    const int cx1 = std::min(image.width, int(std::ceil(maxX * W))), cy1 = std::min(image.height, int(std::ceil(maxY * H)));
    if (cx1 <= cx0 || cy1 <= cy0) return glyphs;
    const int cropWidth = cx1 - cx0;
    std::vector<bool> ink(size_t(cropWidth), false);
    for (int y = cy0; y < cy1; ++y) {
        const uint8_t* row = image.row(y);
        for (int x = cx0; x < cx1; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            if (int(p[0]) + p[1] + p[2] <= kInkLimit) ink[size_t(x - cx0)] = true;
        }
    }
    // Cut positions in crop pixels.
    std::vector<double> cuts{minX * W - cx0};
    for (size_t i = 1; i < glyphs.size(); ++i) {
        const Rect& a = glyphs[i - 1].bounds;
        const Rect& b = glyphs[i].bounds;
        const double m = ((a.maxX() * W - cx0) + (b.x * W - cx0)) / 2;
        const double d = 0.35 * std::min(a.width, b.width) * W;
        const int from = std::max(int(std::trunc(cuts.back())) + 1, int(std::ceil(m - d)));
        const int to = std::min(cropWidth - 2, int(std::floor(m + d)));
        double best = m, bestDistance = 1e300;
        for (int x = std::max(from, 0); x <= to;) {
            if (ink[size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end + 1 <= to && !ink[size_t(end + 1)]) ++end;
            if (end - x + 1 >= 2) {
                double centre = (x + end + 1) / 2.0;
                double distance = std::fabs(centre - m);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = centre;
                }
            }
            x = end + 1;
        }
        cuts.push_back(best);
    }
    cuts.push_back(maxX * W - cx0);
    for (size_t i = 1; i < cuts.size(); ++i)
        if (!(cuts[i] > cuts[i - 1])) return glyphs;
    std::vector<TextGlyph> refined = glyphs;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const int from = std::max(0, int(std::ceil(cuts[i])));
        const int to = std::min(cropWidth, int(std::ceil(cuts[i + 1])));
        int first = -1, last = -1;
        for (int x = from; x < to; ++x)
            if (ink[size_t(x)]) {
                if (first < 0) first = x;
                last = x;
            }
        double left, right;
        if (first < 0) {
            left = cuts[i];
            right = cuts[i + 1];
        } else {
            left = first;
            right = last + 1;
        }
        refined[i].bounds.x = (left + cx0) / W;
        refined[i].bounds.width = (right - left) / W;
    }
    return refined;
}

}  // namespace velvane::ai
