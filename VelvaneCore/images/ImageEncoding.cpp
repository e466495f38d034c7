#include <png.h>
#include <turbojpeg.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageEncoding.h"
#include "VelvaneCore/images/ImageService.h"

namespace velvane::core {

namespace {

bool wellFormed(const PageBitmap& image) {
    return !image.empty() && image.rgba.size() == size_t(image.width) * size_t(image.height) * 4;
}

EncodeResult encodeJPEG(const PageBitmap& image, std::string& out, int quality) {
    tjhandle handle = tjInitCompress();
    if (!handle) return EncodeResult::noEncoder;
    // Premultiplied pixels over black would darken translucent areas; composite over white.
    std::vector<uint8_t> rgb(size_t(image.width) * size_t(image.height) * 3);
    for (size_t i = 0, j = 0; i < image.rgba.size(); i += 4, j += 3) {
        unsigned a = image.rgba[i + 3];
        for (int c = 0; c < 3; ++c) rgb[j + c] = uint8_t(std::min(255u, image.rgba[i + c] + 255 - a));
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(handle, rgb.data(), image.width, image.width * 3, image.height, TJPF_RGB, &jpeg, &size,
                             TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    EncodeResult result = EncodeResult::failed;
    if (status == 0 && jpeg) {
        out.assign(reinterpret_cast<const char*>(jpeg), size);
        result = EncodeResult::ok;
    }
    if (jpeg) tjFree(jpeg);
    tjDestroy(handle);
    return result;
}

EncodeResult encodePNG(const PageBitmap& image, std::string& out) {
    bool opaque = true;
    for (size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
    std::vector<uint8_t> pixels;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = uint32_t(image.width);
    png.height = uint32_t(image.height);
    if (opaque) {
        png.format = PNG_FORMAT_RGB;
        pixels.resize(size_t(image.width) * size_t(image.height) * 3);
        for (size_t i = 0, j = 0; i < image.rgba.size(); i += 4, j += 3)
            for (int c = 0; c < 3; ++c) pixels[j + c] = image.rgba[i + c];
    } else {
        png.format = PNG_FORMAT_RGBA;  // straight alpha
        pixels.resize(image.rgba.size());
        for (size_t i = 0; i < image.rgba.size(); i += 4) {
            unsigned a = image.rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                pixels[i + c] = a ? uint8_t(std::min(255u, (image.rgba[i + c] * 255 + a / 2) / a)) : 0;
            pixels[i + 3] = uint8_t(a);
        }
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return EncodeResult::noEncoder;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return EncodeResult::failed;
    }
    out.resize(size);
    return EncodeResult::ok;
}

}  // namespace

EncodeResult encodeImage(const PageBitmap& image, ImageType type, std::string& out, int jpegQuality) {
    if (!wellFormed(image)) return EncodeResult::failed;
    try {
        switch (type) {
        case ImageType::jpeg: return encodeJPEG(image, out, jpegQuality);
        case ImageType::png: return encodePNG(image, out);
        case ImageType::tiff: return EncodeResult::noEncoder;  // nothing writes TIFF
        }
    } catch (const std::bad_alloc&) {
        return EncodeResult::failed;
    }
    return EncodeResult::noEncoder;
}

std::string ImageService::encode(const PageBitmap& image, ImageType type) {
    std::string out;
    switch (encodeImage(image, type, out)) {
    case EncodeResult::ok: return out;
    case EncodeResult::noEncoder: throw RedactError("無法建立影像檔。");
    case EncodeResult::failed: break;
    }
    throw RedactError("無法儲存影像檔。");
}

}  // namespace velvane::core
