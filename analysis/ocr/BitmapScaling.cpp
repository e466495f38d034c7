#include "analysis/ocr/BitmapScaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace velvane::ai {

using core::PageBitmap;

namespace {

struct FilterTaps {
    std::vector<int> first;      // first source index per output index
    std::vector<int> count;      // taps per output index
    std::vector<float> weights;  // maxTaps per output index
    int maxTaps = 0;
};

FilterTaps makeTaps(int inSize, int outSize) {
    FilterTaps taps;
    const double scale = double(inSize) / double(outSize);
    const double support = std::max(1.0, scale);
    taps.maxTaps = int(std::ceil(support * 2)) + 2;
    taps.first.resize(size_t(outSize));
    taps.count.resize(size_t(outSize));
    taps.weights.assign(size_t(outSize) * size_t(taps.maxTaps), 0.0f);
    for (int o = 0; o < outSize; ++o) {
        const double center = (o + 0.5) * scale;
        int lo = int(std::floor(center - support));
        int hi = int(std::ceil(center + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, inSize);
        double total = 0;
        std::vector<double> w;
        for (int i = lo; i < hi; ++i) {
            double v = 1.0 - std::fabs((i + 0.5 - center) / support);
            w.push_back(v > 0 ? v : 0);
            total += w.back();
        }
        // Trim zero weights at both ends.
        size_t a = 0, b = w.size();
        while (a < b && w[a] == 0) ++a;
        while (b > a && w[b - 1] == 0) --b;
        if (a == b) {  // degenerate: nearest pixel
            int nearest = std::clamp(int(center), 0, inSize - 1);
            taps.first[size_t(o)] = nearest;
            taps.count[size_t(o)] = 1;
            taps.weights[size_t(o) * size_t(taps.maxTaps)] = 1.0f;
            continue;
        }
        taps.first[size_t(o)] = lo + int(a);
        taps.count[size_t(o)] = int(std::min<size_t>(b - a, size_t(taps.maxTaps)));
        for (int k = 0; k < taps.count[size_t(o)]; ++k)
            taps.weights[size_t(o) * size_t(taps.maxTaps) + size_t(k)] = float(w[a + size_t(k)] / total);
    }
    return taps;
}

void drawInto(const PageBitmap& source, PageBitmap& canvas, int drawWidth, int height, onnx::ThreadPool* pool = nullptr) {
    auto rowsOf = [pool](int count, const std::function<void(size_t, size_t)>& body) {
        if (pool) pool->parallelFor(size_t(count), 16, body);
        else body(0, size_t(count));
    };
    if (source.empty() || drawWidth <= 0 || height <= 0) return;
    const FilterTaps hx = makeTaps(source.width, drawWidth);
    const FilterTaps vy = makeTaps(source.height, height);
    // Horizontal pass: every source row to drawWidth columns (3 channels, float).
    std::vector<float> rows(size_t(source.height) * size_t(drawWidth) * 3);
    rowsOf(source.height, [&](size_t y0, size_t y1) {
    for (int y = int(y0); y < int(y1); ++y) {
        const uint8_t* src = source.row(y);
        float* dst = rows.data() + size_t(y) * size_t(drawWidth) * 3;
        for (int x = 0; x < drawWidth; ++x) {
            const float* w = hx.weights.data() + size_t(x) * size_t(hx.maxTaps);
            const uint8_t* p = src + size_t(hx.first[size_t(x)]) * 4;
            float r = 0, g = 0, b = 0;
            for (int k = 0; k < hx.count[size_t(x)]; ++k) {
                r += w[k] * p[k * 4];
                g += w[k] * p[k * 4 + 1];
                b += w[k] * p[k * 4 + 2];
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }
    });
    // Vertical pass into the canvas.
    rowsOf(height, [&](size_t r0, size_t r1) {
    std::vector<float> acc(size_t(drawWidth) * 3);
    for (int y = int(r0); y < int(r1); ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = vy.weights.data() + size_t(y) * size_t(vy.maxTaps);
        for (int k = 0; k < vy.count[size_t(y)]; ++k) {
            const float* src = rows.data() + size_t(vy.first[size_t(y)] + k) * size_t(drawWidth) * 3;
            const float wk = w[k];
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * src[i];
        }
        uint8_t* dst = canvas.row(y);
        for (int x = 0; x < drawWidth; ++x) {
            for (int c = 0; c < 3; ++c) dst[x * 4 + c] = uint8_t(std::clamp(std::lround(acc[size_t(x) * 3 + size_t(c)]), 0L, 255L));
            dst[x * 4 + 3] = 255;
        }
    }
    });
}

PageBitmap blackCanvas(int width, int height) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("empty bitmap");
    PageBitmap canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (size_t i = 3; i < canvas.rgba.size(); i += 4) canvas.rgba[i] = 255;
    return canvas;
}

}  // namespace

PageBitmap scaledBitmap(const PageBitmap& source, int width, int height, onnx::ThreadPool* pool) {
    PageBitmap canvas = blackCanvas(width, height);
    drawInto(source, canvas, width, height, pool);
    return canvas;
}

PageBitmap scaledBitmapOnCanvas(const PageBitmap& source, int drawWidth, int height, int canvasWidth) {
    PageBitmap canvas = blackCanvas(canvasWidth, height);
    drawInto(source, canvas, std::min(drawWidth, canvasWidth), height);
    return canvas;
}

PageBitmap croppedBitmap(const PageBitmap& source, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > source.width || y + height > source.height)
        throw std::invalid_argument("crop outside the bitmap");
    PageBitmap out;
    out.width = width;
    out.height = height;
    out.rgba.resize(size_t(width) * size_t(height) * 4);
    for (int r = 0; r < height; ++r)
        std::memcpy(out.row(r), source.row(y + r) + size_t(x) * 4, size_t(width) * 4);
    return out;
}

}  // namespace velvane::ai
