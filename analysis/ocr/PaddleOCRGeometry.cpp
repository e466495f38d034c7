// Text-line boxes from the detection map, their reading order, and glyph boxes inside a line.
#include <algorithm>
#include <cmath>
#include <deque>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/PaddleOCR.h"

namespace velvane::ai {

using core::Rect;
using core::TextGlyph;

namespace {
constexpr float kTextThreshold = 0.2f;
constexpr int kMinimumPixels = 5;
constexpr float kMinimumMean = 0.45f;
constexpr double kUnclipRatio = 1.4;
constexpr double kMinimumUnclip = 2.0;
constexpr int kInkLimit = 499;
// A stable merge sort with explicit bounds: the reading order is not transitive for boxes of
// very different heights, which library sorts may not survive.
std::vector<Rect> sortedInReadingOrder(std::vector<Rect> boxes) {
    std::vector<Rect> scratch(boxes.size());
    for (size_t width = 1; width < boxes.size(); width *= 2) {
        for (size_t left = 0; left < boxes.size(); left += 2 * width) {
            const size_t mid = std::min(left + width, boxes.size()), right = std::min(left + 2 * width, boxes.size());
            size_t i = left, j = mid, k = left;
            while (i < mid && j < right) scratch[k++] = PaddleOCR::inReadingOrder(boxes[j], boxes[i]) ? boxes[j++] : boxes[i++];
            while (i < mid) scratch[k++] = boxes[i++];
            while (j < right) scratch[k++] = boxes[j++];
        }
        boxes.swap(scratch);
    }
    return boxes;
}

}  // namespace

std::vector<Rect> PaddleOCR::detectBoxes(const std::vector<float>& p, int width, int height) {
    std::vector<Rect> boxes;
    if (width <= 0 || height <= 0 || p.size() < size_t(width) * size_t(height)) return boxes;
    std::vector<uint8_t> visited(size_t(width) * size_t(height), 0);
    std::deque<size_t> queue;
    for (size_t seed = 0; seed < visited.size(); ++seed) {
        if (visited[seed] || !(p[seed] >= kTextThreshold)) continue;
        visited[seed] = 1;
        queue.push_back(seed);
        int minX = width, maxX = -1, minY = height, maxY = -1;
        int count = 0;
        float sum = 0;
        while (!queue.empty()) {
            size_t index = queue.front();
            queue.pop_front();
            int r = int(index / size_t(width)), c = int(index % size_t(width));
            minX = std::min(minX, c);
            maxX = std::max(maxX, c);
            minY = std::min(minY, r);
            maxY = std::max(maxY, r);
            ++count;
            sum += p[index];
            for (int rr = r - 1; rr <= r + 1; ++rr) {
                if (rr < 0 || rr >= height) continue;
                for (int cc = c - 1; cc <= c + 1; ++cc) {
                    if (cc < 0 || cc >= width) continue;
                    size_t n = size_t(rr) * size_t(width) + size_t(cc);
                    if (!visited[n] && p[n] >= kTextThreshold) {
                        visited[n] = 1;
                        queue.push_back(n);
                    }
                }
            }
        }
        if (count < kMinimumPixels || maxX - minX < 2 || maxY - minY < 2) continue;
        if (!(sum / float(count) >= kMinimumMean)) continue;
        const double bw = maxX - minX + 1, bh = maxY - minY + 1;
        const double d = std::max(bw * bh * kUnclipRatio / ((bw + bh) * 2), kMinimumUnclip);
        Rect box{(minX - d) / width, (minY - d) / height, (bw + 2 * d) / width, (bh + 2 * d) / height};
        boxes.push_back(core::geometry::intersection(box, core::geometry::unit));
    }
    return sortedInReadingOrder(std::move(boxes));
}

bool PaddleOCR::inReadingOrder(const Rect& a, const Rect& b) {
    if (std::fabs(a.y - b.y) < 0.5 * std::min(a.height, b.height)) return a.x < b.x;
    return a.y < b.y;
}

std::vector<TextGlyph> PaddleOCR::estimateGlyphs(const std::string& text, const std::vector<CharacterRun>& runs,
                                                 const core::PageBitmap& crop, const PixelRect& cropRect,
                                                 const core::PageBitmap& page, int tensorWidth, int drawWidth,
                                                 int64_t steps) {
    return estimateGlyphs(text, runs, crop, cropRect, page.width, page.height, tensorWidth, drawWidth, steps);
}

std::vector<TextGlyph> PaddleOCR::estimateGlyphs(const std::string& text, const std::vector<CharacterRun>& runs,
                                                 const core::PageBitmap& crop, const PixelRect& cropRect, int pageWidth,
                                                 int pageHeight, int tensorWidth, int drawWidth, int64_t steps) {
    std::vector<TextGlyph> glyphs;
    if (runs.empty() || crop.empty() || steps <= 0 || drawWidth <= 0 || pageWidth <= 0 || pageHeight <= 0) return glyphs;
    const int wc = crop.width, hc = crop.height;
    std::vector<int> ink(size_t(wc), 0);
    for (int y = 0; y < hc; ++y) {
        const uint8_t* row = crop.row(y);
        for (int x = 0; x < wc; ++x)
            if (int(row[x * 4]) + row[x * 4 + 1] + row[x * 4 + 2] <= kInkLimit) ++ink[size_t(x)];
    }
    const size_t n = runs.size();
    std::vector<double> centre(n);
    for (size_t k = 0; k < n; ++k) {
        double c = ((runs[k].firstStep + runs[k].lastStep + 1) / 2.0) / double(steps) * tensorWidth / drawWidth * wc;
        centre[k] = std::clamp(c, 0.0, double(wc - 1));
    }
    std::vector<int> bound(n + 1, 0);
    for (size_t k = 1; k < n; ++k) {
        const double mid = (centre[k - 1] + centre[k]) * 0.5;
        const double radius = std::max((centre[k] - centre[k - 1]) * 0.4, 1.0);
        const int lo = std::max(bound[k - 1] + 1, int(std::trunc(mid - radius)));
        const int hi = std::min(wc - 1, int(std::trunc(mid + radius)));
        if (hi < lo) {
            bound[k] = std::max(std::min(wc - 1, int(std::trunc(mid))), bound[k - 1] + 1);
            continue;
        }
        int best = lo;
        double bestCost = ink[size_t(lo)] + std::fabs(lo - mid) * 0.01;
        for (int x = lo + 1; x <= hi; ++x) {
            double cost = ink[size_t(x)] + std::fabs(x - mid) * 0.01;
            if (cost < bestCost) {
                bestCost = cost;
                best = x;
            }
        }
        bound[k] = best;
    }
    bound[n] = wc;
    for (size_t k = 0; k < n; ++k) {
        core::TextRange range{runs[k].offset, runs[k].length};
        auto piece = core::unicode::substringUTF16(text, range);
        if (!piece || range.length <= 0 || core::unicode::trimmed(*piece).empty()) continue;
        const int left = bound[k], right = bound[k + 1];
        if (!(left < right && right <= wc)) continue;
        glyphs.push_back(TextGlyph{range, Rect{double(cropRect.x + left) / pageWidth, double(cropRect.y) / pageHeight,
                                               double(right - left) / pageWidth, double(cropRect.height) / pageHeight}});
    }
    return glyphs;
}

}  // namespace velvane::ai
