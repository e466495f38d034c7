#pragma once
// A decoded page picture: RGBA, premultiplied alpha, 8 bits per component,
// rows of exactly 4 × width bytes, top row first.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velvane::core {

struct PageBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // size 4 × width × height
    uint8_t* row(int y) { return rgba.data() + size_t(y) * size_t(width) * 4; }
    const uint8_t* row(int y) const { return rgba.data() + size_t(y) * size_t(width) * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
    static PageBitmap filled(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
};

}  // namespace velvane::core
