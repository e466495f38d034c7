#pragma once
// A drawing surface in the page-bitmap format. Cairo keeps premultiplied ARGB in native-endian
// 32-bit words (BGRA bytes on little-endian machines); the conversion to and from PageBitmap's
// RGBA bytes happens here and nowhere else.
#include <optional>

#include "VelvaneCore/foundation/PageBitmap.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace velvane::core {

class BitmapContext {
public:
    // A new, transparent surface of width × height pixels; nullopt when it cannot be made.
    static std::optional<BitmapContext> create(int width, int height);
    // A surface holding a copy of the picture; nullopt when it cannot be made.
    static std::optional<BitmapContext> from(const PageBitmap& picture);

    BitmapContext(BitmapContext&& other) noexcept;
    BitmapContext& operator=(BitmapContext&& other) noexcept;
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;
    ~BitmapContext();

    int width() const { return width_; }
    int height() const { return height_; }
    // Device space: one unit per pixel, origin at the top left, y downwards.
    cairo_t* cairo() const { return cairo_; }
    cairo_surface_t* surface() const { return surface_; }

    // The drawn pixels as a page bitmap; nullopt when the surface is in an error state.
    std::optional<PageBitmap> makeImage() const;
    // Draws the picture stretched over (x, y, w, h) in device space.
    void drawImage(const PageBitmap& picture, double x, double y, double w, double h);

private:
    BitmapContext(cairo_surface_t* surface, cairo_t* cairo, int width, int height)
        : surface_(surface), cairo_(cairo), width_(width), height_(height) {}
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// The byte conversions, exposed for tests and for callers that own a Cairo surface.
void copyCairoToRGBA(const unsigned char* cairoPixels, int stride, int width, int height, PageBitmap& out);
void copyRGBAToCairo(const PageBitmap& in, unsigned char* cairoPixels, int stride);

}  // namespace velvane::core
