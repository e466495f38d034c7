#include "VelvaneCore/pdf/BitmapContext.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velvane::core {

namespace {

constexpr int maximumSide = 32767;  // Cairo's limit for image surfaces

}  // namespace

void copyCairoToRGBA(const unsigned char* cairoPixels, int stride, int width, int height, PageBitmap& out) {
    out.width = width;
    out.height = height;
    out.rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        auto* src = reinterpret_cast<const uint32_t*>(cairoPixels + size_t(y) * size_t(stride));
        uint8_t* dst = out.row(y);
        for (int x = 0; x < width; ++x) {
            uint32_t argb = src[x];  // native-endian word: A in the high byte
            dst[4 * x] = uint8_t(argb >> 16);
            dst[4 * x + 1] = uint8_t(argb >> 8);
            dst[4 * x + 2] = uint8_t(argb);
            dst[4 * x + 3] = uint8_t(argb >> 24);
        }
    }
}

void copyRGBAToCairo(const PageBitmap& in, unsigned char* cairoPixels, int stride) {
    for (int y = 0; y < in.height; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(cairoPixels + size_t(y) * size_t(stride));
        const uint8_t* src = in.row(y);
        for (int x = 0; x < in.width; ++x) {
            uint32_t a = src[4 * x + 3];
            // Premultiplied input must never have a component above alpha; clamp stray values.
            uint32_t r = std::min<uint32_t>(src[4 * x], a);
            uint32_t g = std::min<uint32_t>(src[4 * x + 1], a);
            uint32_t b = std::min<uint32_t>(src[4 * x + 2], a);
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

std::optional<BitmapContext> BitmapContext::create(int width, int height) {
    if (width < 1 || height < 1 || width > maximumSide || height > maximumSide) return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    return BitmapContext(surface, cr, width, height);
}

std::optional<BitmapContext> BitmapContext::from(const PageBitmap& picture) {
    if (picture.empty() || picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4)
        return std::nullopt;
    auto context = create(picture.width, picture.height);
    if (!context) return std::nullopt;
    cairo_surface_flush(context->surface_);
    copyRGBAToCairo(picture, cairo_image_surface_get_data(context->surface_),
                    cairo_image_surface_get_stride(context->surface_));
    cairo_surface_mark_dirty(context->surface_);
    return context;
}

BitmapContext::BitmapContext(BitmapContext&& other) noexcept
    : surface_(other.surface_), cairo_(other.cairo_), width_(other.width_), height_(other.height_) {
    other.surface_ = nullptr;
    other.cairo_ = nullptr;
}

BitmapContext& BitmapContext::operator=(BitmapContext&& other) noexcept {
    if (this != &other) {
        if (cairo_) cairo_destroy(cairo_);
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = other.surface_;
        cairo_ = other.cairo_;
        width_ = other.width_;
        height_ = other.height_;
        other.surface_ = nullptr;
        other.cairo_ = nullptr;
    }
    return *this;
}

BitmapContext::~BitmapContext() {
    if (cairo_) cairo_destroy(cairo_);
    if (surface_) cairo_surface_destroy(surface_);
}

std::optional<PageBitmap> BitmapContext::makeImage() const {
    if (!surface_ || cairo_status(cairo_) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    if (!data) return std::nullopt;
    PageBitmap out;
    try {
        copyCairoToRGBA(data, cairo_image_surface_get_stride(surface_), width_, height_, out);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return out;
}

void BitmapContext::drawImage(const PageBitmap& picture, double x, double y, double w, double h) {
    auto source = from(picture);
    if (!source || w <= 0 || h <= 0) return;
    cairo_save(cairo_);
    cairo_rectangle(cairo_, x, y, w, h);
    cairo_clip(cairo_);
    cairo_translate(cairo_, x, y);
    cairo_scale(cairo_, w / picture.width, h / picture.height);
    cairo_set_source_surface(cairo_, source->surface_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo_), CAIRO_FILTER_GOOD);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
}

}  // namespace velvane::core
