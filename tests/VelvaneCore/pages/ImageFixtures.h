#pragma once
// Small images made by the tests with libjpeg-turbo, libpng, libtiff and libexif.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pagetest {

struct RGBA {
    uint8_t r, g, b, a;
};
using Painter = std::function<RGBA(int x, int y)>;

std::string makeJPEG(int width, int height, const Painter& paint);
// EXIF orientation in the primary image; asText stores it as an ASCII value.
std::string withOrientation(const std::string& jpeg, int orientation, bool asText = false);
std::string makePNG(int width, int height, const Painter& paint);
// A PNG whose header claims another size (nothing else changed).
std::string withPNGSize(const std::string& png, uint32_t width, uint32_t height);
// An animation control chunk announcing frames.
std::string withAnimation(const std::string& png, uint32_t frames);
std::string makeTIFF(int width, int height, int frames, const Painter& paint);

}  // namespace pagetest
