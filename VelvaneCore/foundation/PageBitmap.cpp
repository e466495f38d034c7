#include "VelvaneCore/foundation/PageBitmap.h"

namespace velvane::core {

using std::size_t;

PageBitmap PageBitmap::filled(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    PageBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    // Premultiplied: colour components never exceed alpha.
    uint8_t pr = uint8_t(r * a / 255), pg = uint8_t(g * a / 255), pb = uint8_t(b * a / 255);
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = pr;
        bitmap.rgba[i + 1] = pg;
        bitmap.rgba[i + 2] = pb;
        bitmap.rgba[i + 3] = a;
    }
    return bitmap;
}

}  // namespace velvane::core
