#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"

namespace velvane::core {

namespace {

constexpr const char* imageTypeMessage =
    "無法開啟圖片。請確認內容與副檔名一致，且為單張 JPG／PNG；不支援動畫或多張影像。";
constexpr const char* scannerTypeMessage = "掃描器必須傳回單頁 TIFF，請重新掃描此頁。";
constexpr const char* sizeMessage =
    "圖片上限為 2,400 萬像素、單邊 12,000 像素。請先另存較小的圖片；本工具不會自動縮小輸出。";
constexpr const char* decodeMessage = "圖片解碼或方向校正失敗，未處理此檔案。";

struct DecodeFailure {};  // a decoder could not produce the stored pixels

// What the container says before any pixel is decoded.
struct Header {
    int64_t frames = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t orientation = 1;
};

std::optional<ImageType> containerType(std::string_view bytes) {
    auto starts = [&](const char* magic, size_t n) { return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) return ImageType::jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageType::png;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return ImageType::tiff;
    return std::nullopt;
}

uint32_t bigEndian32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The orientation in the primary image's EXIF data; 1 when absent or not an integer.
int64_t exifOrientation(const unsigned char* data, size_t size) {
    ExifData* exif = exif_data_new();
    if (!exif) return 1;
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, data, unsigned(std::min<size_t>(size, UINT32_MAX)));
    int64_t value = 1;
    ExifEntry* entry = exif->ifd[EXIF_IFD_0] ? exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION) : nullptr;
    if (entry && entry->components >= 1 && entry->data) {
        ExifByteOrder order = exif_data_get_byte_order(exif);
        switch (entry->format) {
        case EXIF_FORMAT_SHORT:
            if (entry->size >= 2) value = exif_get_short(entry->data, order);
            break;
        case EXIF_FORMAT_SSHORT:
            if (entry->size >= 2) value = exif_get_sshort(entry->data, order);
            break;
        case EXIF_FORMAT_LONG:
            if (entry->size >= 4) value = exif_get_long(entry->data, order);
            break;
        case EXIF_FORMAT_SLONG:
            if (entry->size >= 4) value = exif_get_slong(entry->data, order);
            break;
        case EXIF_FORMAT_BYTE:
            if (entry->size >= 1) value = entry->data[0];
            break;
        default:
            break;
        }
    }
    exif_data_unref(exif);
    return value;
}

// ---- JPEG

struct TurboHandle {
    tjhandle handle = tjInitDecompress();
    ~TurboHandle() {
        if (handle) tjDestroy(handle);
    }
};

// The frame size from the first start-of-frame segment, for files the decoder refuses to size.
std::optional<std::pair<int64_t, int64_t>> jpegFrameSize(std::string_view bytes) {
    size_t i = 2;
    while (i + 9 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xFF) {
        auto marker = static_cast<unsigned char>(bytes[i + 1]);
        if (marker == 0xDA) break;
        size_t length = size_t(static_cast<unsigned char>(bytes[i + 2])) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            auto at = [&](size_t k) { return int64_t(static_cast<unsigned char>(bytes[i + k])); };
            return std::pair{at(7) << 8 | at(8), at(5) << 8 | at(6)};
        }
        i += 2 + length;
    }
    return std::nullopt;
}

Header jpegHeader(std::string_view bytes) {
    TurboHandle tj;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!tj.handle || tjDecompressHeader3(tj.handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                                          (unsigned long)bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
        // A frame with a side of 0 is a size problem, not a type problem.
        auto frame = jpegFrameSize(bytes);
        if (frame && (frame->first == 0 || frame->second == 0)) return Header{1, frame->first, frame->second, 1};
        throw RedactError(imageTypeMessage);
    }
    Header header{1, width, height, 1};
    header.orientation = exifOrientation(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return header;
}

// CMYK JPEGs from Adobe applications store inverted ink values; others store them plainly.
bool hasAdobeMarker(std::string_view bytes) {
    size_t i = 2;
    while (i + 4 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xFF) {
        auto marker = static_cast<unsigned char>(bytes[i + 1]);
        if (marker == 0xDA) break;  // start of scan: no more header segments
        size_t length = size_t(static_cast<unsigned char>(bytes[i + 2])) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        if (marker == 0xEE && length >= 7 && i + 9 <= bytes.size() && bytes.substr(i + 4, 5) == "Adobe") return true;
        i += 2 + length;
    }
    return false;
}

PageBitmap decodeJPEG(std::string_view bytes, int width, int height) {
    TurboHandle tj;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!tj.handle || tjDecompressHeader3(tj.handle, data, (unsigned long)bytes.size(), &w, &h, &subsampling, &colorspace) != 0 ||
        w != width || h != height)
        throw DecodeFailure{};
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    PageBitmap image;
    image.width = width;
    image.height = height;
    image.rgba.resize(size_t(width) * size_t(height) * 4);
    int format = cmyk ? TJPF_CMYK : TJPF_RGBX;
    if (tjDecompress2(tj.handle, data, (unsigned long)bytes.size(), image.rgba.data(), width, width * 4, height, format, 0) != 0 &&
        tjGetErrorCode(tj.handle) != TJERR_WARNING)
        throw DecodeFailure{};
    bool inverted = cmyk && hasAdobeMarker(bytes);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        uint8_t* p = &image.rgba[i];
        if (cmyk) {
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = uint8_t(c * k / 255);
            p[1] = uint8_t(m * k / 255);
            p[2] = uint8_t(y * k / 255);
        }
        p[3] = 255;
    }
    return image;
}

// ---- PNG

Header pngHeader(std::string_view bytes, std::string* exifChunk) {
    Header header{1, 0, 0, 1};
    size_t i = 8;
    bool sawHeader = false;
    while (i + 8 <= bytes.size()) {
        auto p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
        uint32_t length = bigEndian32(p);
        std::string_view type = bytes.substr(i + 4, 4);
        if (length > bytes.size() - i - 8) break;
        const unsigned char* body = p + 8;
        if (type == "IHDR" && length >= 8) {
            header.width = bigEndian32(body);
            header.height = bigEndian32(body + 4);
            sawHeader = true;
        } else if (type == "acTL" && length >= 8) {
            uint32_t frames = bigEndian32(body);
            if (frames > 1) header.frames = frames;
        } else if (type == "eXIf" && exifChunk) {
            exifChunk->assign(reinterpret_cast<const char*>(body), length);
        } else if (type == "IEND") {
            break;
        }
        i += size_t(length) + 12;
    }
    if (!sawHeader) throw RedactError(imageTypeMessage);
    // Sizes out of range are reported as such before the decoder, which refuses a side of 0.
    if (header.width < 1 || header.height < 1 || header.width > ImageService::maximumSide ||
        header.height > ImageService::maximumSide)
        return header;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw RedactError(imageTypeMessage);
    png_image_free(&image);
    return header;
}

PageBitmap decodePNG(std::string_view bytes, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw DecodeFailure{};
    if (int(image.width) != width || int(image.height) != height) {
        png_image_free(&image);
        throw DecodeFailure{};
    }
    image.format = PNG_FORMAT_RGBA;  // straight alpha
    PageBitmap result;
    result.width = width;
    result.height = height;
    result.rgba.resize(size_t(width) * size_t(height) * 4);
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, result.rgba.data(), width * 4, nullptr)) {
        png_image_free(&image);
        throw DecodeFailure{};
    }
    for (size_t i = 0; i < result.rgba.size(); i += 4) {
        uint8_t* p = &result.rgba[i];
        unsigned a = p[3];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 255 * (255 - a) + 127) / 255);
        p[3] = 255;
    }
    return result;
}

// ---- TIFF (scanner pages)

struct MemoryFile {
    std::string_view bytes;
    toff_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0 || file->position >= file->bytes.size()) return 0;
    size_t n = std::min<size_t>(size_t(size), file->bytes.size() - size_t(file->position));
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TIFFHandle {
    MemoryFile file;
    TIFF* tiff = nullptr;
    explicit TIFFHandle(std::string_view bytes) : file{bytes} {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 * 1024 * 1024);
        tiff = TIFFClientOpenExt("scan", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                 tiffUnmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~TIFFHandle() {
        if (tiff) TIFFClose(tiff);
    }
};

Header tiffHeader(std::string_view bytes) {
    TIFFHandle handle(bytes);
    if (!handle.tiff) throw RedactError(scannerTypeMessage);
    Header header;
    header.frames = TIFFNumberOfDirectories(handle.tiff);
    if (header.frames != 1) return header;
    if (!TIFFSetDirectory(handle.tiff, 0)) throw RedactError(scannerTypeMessage);
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height))
        throw RedactError(scannerTypeMessage);
    header.width = width;
    header.height = height;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(handle.tiff, TIFFTAG_ORIENTATION, &orientation)) header.orientation = orientation;
    return header;
}

PageBitmap decodeTIFF(std::string_view bytes, int width, int height) {
    TIFFHandle handle(bytes);
    if (!handle.tiff) throw DecodeFailure{};
    char message[1024] = {};
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageOK(handle.tiff, message) || !TIFFRGBAImageBegin(&reader, handle.tiff, 1, message))
        throw DecodeFailure{};
    // Rows as stored, first row on top; the orientation tag is applied afterwards like EXIF.
    reader.orientation = ORIENTATION_TOPLEFT;
    reader.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> raster;
    bool ok = int(reader.width) == width && int(reader.height) == height;
    if (ok) {
        raster.resize(size_t(width) * size_t(height));
        ok = TIFFRGBAImageGet(&reader, raster.data(), uint32_t(width), uint32_t(height)) != 0;
    }
    TIFFRGBAImageEnd(&reader);
    if (!ok) throw DecodeFailure{};
    PageBitmap result;
    result.width = width;
    result.height = height;
    result.rgba.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        uint32_t abgr = raster[i];  // associated alpha
        unsigned a = TIFFGetA(abgr);
        uint8_t* p = &result.rgba[i * 4];
        p[0] = uint8_t(std::min(255u, TIFFGetR(abgr) + 255 - a));
        p[1] = uint8_t(std::min(255u, TIFFGetG(abgr) + 255 - a));
        p[2] = uint8_t(std::min(255u, TIFFGetB(abgr) + 255 - a));
        p[3] = 255;
    }
    return result;
}

// ---- Orientation

// Turns stored pixels upright for an EXIF/TIFF orientation of 1 to 8.
PageBitmap applyOrientation(PageBitmap stored, int orientation) {
    if (orientation == 1) return stored;
    const int w = stored.width, h = stored.height;
    const bool swaps = orientation >= 5;
    PageBitmap out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.rgba.resize(stored.rgba.size());
    auto src = reinterpret_cast<const uint32_t*>(stored.rgba.data());
    auto dst = reinterpret_cast<uint32_t*>(out.rgba.data());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            dst[size_t(y) * out.width + x] = src[size_t(sy) * w + sx];
        }
    }
    return out;
}

}  // namespace

PageBitmap ImageService::decode(std::string_view bytes, ImageType expected) {
    const char* typeMessage = expected == ImageType::tiff ? scannerTypeMessage : imageTypeMessage;
    auto type = containerType(bytes);
    if (!type || *type != expected) throw RedactError(typeMessage);

    std::string pngExif;
    Header header;
    try {
        switch (expected) {
        case ImageType::jpeg: header = jpegHeader(bytes); break;
        case ImageType::png: header = pngHeader(bytes, &pngExif); break;
        case ImageType::tiff: header = tiffHeader(bytes); break;
        }
    } catch (const RedactError&) {
        throw RedactError(typeMessage);
    }
    if (header.frames != 1) throw RedactError(typeMessage);
    if (header.width < 1 || header.height < 1 || header.width > maximumSide || header.height > maximumSide ||
        header.width * header.height > maximumPixels)
        throw RedactError(sizeMessage);
    if (expected == ImageType::png && !pngExif.empty()) {
        std::string wrapped = std::string("Exif\0\0", 6) + pngExif;
        header.orientation = exifOrientation(reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size());
    }
    if (header.orientation < 1 || header.orientation > 8) throw RedactError(decodeMessage);

    const int width = int(header.width), height = int(header.height);
    PageBitmap stored;
    try {
        switch (expected) {
        case ImageType::jpeg: stored = decodeJPEG(bytes, width, height); break;
        case ImageType::png: stored = decodePNG(bytes, width, height); break;
        case ImageType::tiff: stored = decodeTIFF(bytes, width, height); break;
        }
        return applyOrientation(std::move(stored), int(header.orientation));
    } catch (const DecodeFailure&) {
        throw RedactError(decodeMessage);
    } catch (const std::bad_alloc&) {
        throw RedactError(decodeMessage);
    }
}

}  // namespace velvane::core
