#include "ImageFixtures.h"

#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pagetest {

std::string makeJPEG(int width, int height, const Painter& paint) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            RGBA p = paint(x, y);
            uint8_t* q = &rgb[(size_t(y) * width + x) * 3];
            q[0] = p.r, q[1] = p.g, q[2] = p.b;
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

std::string withOrientation(const std::string& jpeg, int orientation, bool asText) {
    ExifData* exif = exif_data_new();
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    entry->tag = EXIF_TAG_ORIENTATION;
    if (asText) {
        std::string text = std::to_string(orientation);
        entry->format = EXIF_FORMAT_ASCII;
        entry->components = text.size() + 1;
        entry->size = unsigned(text.size() + 1);
        entry->data = static_cast<unsigned char*>(calloc(1, entry->size));
        std::memcpy(entry->data, text.data(), text.size());
    } else {
        entry->format = EXIF_FORMAT_SHORT;
        entry->components = 1;
        entry->size = 2;
        entry->data = static_cast<unsigned char*>(calloc(1, 2));
        exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    std::string segment = "\xFF\xE1";
    segment.push_back(char((size + 2) >> 8));
    segment.push_back(char((size + 2) & 0xFF));
    segment.append(reinterpret_cast<const char*>(data), size);
    free(data);
    exif_entry_unref(entry);
    exif_data_unref(exif);
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

std::string chunk(const std::string& type, const std::string& body) {
    std::string out;
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
    };
    put32(uint32_t(body.size()));
    std::string typed = type + body;
    out += typed;
    put32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    return out;
}

std::string be32(uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
    return out;
}

}  // namespace

std::string makePNG(int width, int height, const Painter& paint) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToString, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            RGBA p = paint(x, y);
            row[size_t(x) * 4] = p.r, row[size_t(x) * 4 + 1] = p.g, row[size_t(x) * 4 + 2] = p.b, row[size_t(x) * 4 + 3] = p.a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string withPNGSize(const std::string& png, uint32_t width, uint32_t height) {
    std::string body = png.substr(16, 13);  // IHDR body
    body.replace(0, 8, be32(width) + be32(height));
    return png.substr(0, 8) + chunk("IHDR", body) + png.substr(33);
}

std::string withAnimation(const std::string& png, uint32_t frames) {
    return png.substr(0, 33) + chunk("acTL", be32(frames) + be32(0)) + png.substr(33);
}

std::string makeTIFF(int width, int height, int frames, const Painter& paint) {
    auto path = std::filesystem::temp_directory_path() / ("velvane-fixture-" + std::to_string(::getpid()) + ".tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (int frame = 0; frame < frames; ++frame) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
        std::vector<uint8_t> row(size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                RGBA p = paint(x, y);
                row[size_t(x) * 3] = p.r, row[size_t(x) * 3 + 1] = p.g, row[size_t(x) * 3 + 2] = p.b;
            }
            TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(path);
    return bytes.str();
}

}  // namespace pagetest
