#include "VelvaneCore/comparison/VisualComparison.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "VelvaneCore/comparison/DocumentComparison.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

namespace {

void call(const ComparisonCheckpoint& checkpoint) {
    if (checkpoint) checkpoint();
}

std::vector<double> regionOf(int64_t minCol, int64_t maxCol, int64_t minRow, int64_t maxRow, int64_t width,
                             int64_t height) {
    const int64_t c = VisualComparison::cell;
    double x = static_cast<double>(minCol * c) / static_cast<double>(width);
    double y = static_cast<double>(minRow * c) / static_cast<double>(height);
    double w = static_cast<double>(std::min((maxCol + 1) * c, width)) / static_cast<double>(width) - x;
    double h = static_cast<double>(std::min((maxRow + 1) * c, height)) / static_cast<double>(height) - y;
    return {x, y, w, h};
}

std::vector<std::vector<double>> regions(std::vector<char>& marked, int64_t cols, int64_t rows, int64_t width,
                                         int64_t height, const ComparisonCheckpoint& checkpoint) {
    std::vector<std::vector<double>> out;
    std::vector<int64_t> stack;
    for (int64_t start = 0; start < cols * rows; ++start) {
        if (!marked[static_cast<size_t>(start)]) continue;
        call(checkpoint);
        int64_t minCol = cols, maxCol = -1, minRow = rows, maxRow = -1;
        marked[static_cast<size_t>(start)] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            int64_t cellIndex = stack.back();
            stack.pop_back();
            int64_t r = cellIndex / cols, c = cellIndex % cols;
            minCol = std::min(minCol, c);
            maxCol = std::max(maxCol, c);
            minRow = std::min(minRow, r);
            maxRow = std::max(maxRow, r);
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    int64_t nr = r + dr, nc = c + dc;
                    if (nr < 0 || nc < 0 || nr >= rows || nc >= cols) continue;
                    size_t n = static_cast<size_t>(nr * cols + nc);
                    if (marked[n]) {
                        marked[n] = 0;
                        stack.push_back(static_cast<int64_t>(n));
                    }
                }
        }
        out.push_back(regionOf(minCol, maxCol, minRow, maxRow, width, height));
    }
    return out;
}

}  // namespace

std::string VisualComparison::signature(const ComparisonPixels& pixels) {
    pixels.validate();
    std::string digest = FileDigest::sha256Hex(
        std::string_view(reinterpret_cast<const char*>(pixels.rgba.data()), pixels.rgba.size()));
    return std::to_string(pixels.width) + "," + std::to_string(pixels.height) + "," +
           std::to_string(std::bit_cast<uint64_t>(pixels.pageWidth)) + "," +
           std::to_string(std::bit_cast<uint64_t>(pixels.pageHeight)) + ":" + digest;
}

VisualPageDifference VisualComparison::compare(const ComparisonPixels& before, const ComparisonPixels& after,
                                               const VisualPagePair& pair, int64_t threshold,
                                               const ComparisonCheckpoint& checkpoint) {
    call(checkpoint);
    before.validate();
    after.validate();
    if (threshold < 0 || threshold > 64 || !pair.before || !pair.after) throw RedactError("視覺比較參數無效。");
    VisualPageDifference d;
    d.pair = pair;
    d.geometryChanged = std::fabs(before.pageWidth - after.pageWidth) > 0.01 ||
                        std::fabs(before.pageHeight - after.pageHeight) > 0.01;
    if (before.width != after.width || before.height != after.height) {
        d.kind = "changed";
        d.geometryChanged = true;
        d.regions = fullPageRegion();
        return d;
    }
    const int64_t width = before.width, height = before.height;
    const int64_t cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    std::vector<char> marked(static_cast<size_t>(cols * rows), 0);
    int64_t changed = 0;
    const int t = static_cast<int>(threshold);
    for (int64_t y = 0; y < height; ++y) {
        call(checkpoint);
        const uint8_t* a = before.rgba.data() + y * width * 4;
        const uint8_t* b = after.rgba.data() + y * width * 4;
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* pa = a + x * 4;
            const uint8_t* pb = b + x * 4;
            if (std::abs(pa[0] - pb[0]) > t || std::abs(pa[1] - pb[1]) > t || std::abs(pa[2] - pb[2]) > t ||
                std::abs(pa[3] - pb[3]) > t) {
                ++changed;
                marked[static_cast<size_t>((y / cell) * cols + x / cell)] = 1;
            }
        }
    }
    d.regions = regions(marked, cols, rows, width, height, checkpoint);
    if (d.geometryChanged) d.regions = fullPageRegion();
    d.changedPixels = changed;
    d.totalPixels = width * height;
    d.kind = d.geometryChanged || changed > 0 ? "changed" : "within-tolerance";
    return d;
}

std::vector<VisualPagePair> VisualComparison::alignPages(const std::vector<std::string>& before,
                                                         const std::vector<std::string>& after,
                                                         const ComparisonCheckpoint& checkpoint) {
    auto validList = [](const std::vector<std::string>& list) {
        if (list.empty() || list.size() > 5000) return false;
        for (const auto& s : list)
            if (s.empty() || s.size() > 256) return false;
        return true;
    };
    if (!validList(before) || !validList(after)) throw RedactError("視覺比較頁面清單無效。");
    auto document = [](const std::vector<std::string>& list) {
        ComparisonDocument d{std::string(64, '0'), static_cast<int64_t>(list.size()), {}};
        for (size_t i = 0; i < list.size(); ++i) d.units.push_back({static_cast<int64_t>(i), 0, list[i], std::nullopt, false});
        return d;
    };
    auto result = DocumentComparison::compare(document(before), document(after),
                                              DocumentComparison::maximumOperationLimit, checkpoint);
    std::vector<VisualPagePair> pairs;
    int64_t b = 0, a = 0;
    const int64_t nb = static_cast<int64_t>(before.size()), na = static_cast<int64_t>(after.size());
    auto exactUntil = [&](int64_t end) {
        while (b < end) {
            call(checkpoint);
            if (a >= na || before[static_cast<size_t>(b)] != after[static_cast<size_t>(a)])
                throw RedactError("視覺頁面對齊失敗。");
            pairs.push_back({b++, a++, "exact"});
        }
    };
    for (const auto& d : result.differences) {
        exactUntil(d.beforeStart);
        int64_t m = static_cast<int64_t>(d.before.size()), n = static_cast<int64_t>(d.after.size());
        if (m == n) {
            for (int64_t i = 0; i < m; ++i) {
                call(checkpoint);
                pairs.push_back({b + i, a + i, "ordered"});
            }
        } else {
            for (int64_t i = 0; i < m; ++i) {
                call(checkpoint);
                pairs.push_back({b + i, std::nullopt, n == 0 ? "one-sided" : "unpaired"});
            }
            for (int64_t j = 0; j < n; ++j) {
                call(checkpoint);
                pairs.push_back({std::nullopt, a + j, m == 0 ? "one-sided" : "unpaired"});
            }
        }
        b += m;
        a += n;
    }
    exactUntil(nb);
    if (a != na) throw RedactError("視覺頁面對齊不完整。");
    return pairs;
}

}  // namespace velvane::core
