#pragma once
// The one place where raster images are read, taken in and written. A JPG, JPEG or PNG file is
// a one-page document whose page is the decoded image. Every decoded image is full size,
// upright (orientation tag applied), painted over white and free of the source's metadata.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PageBitmap.h"

namespace velvane::core {

enum class ImageType { jpeg, png, tiff };

struct ImageService {
    static constexpr int64_t byteLimit = 134217728;  // 128 MiB
    static constexpr int maximumSide = 12000;
    static constexpr int64_t maximumPixels = 24000000;
    static constexpr int jpegQuality = 95;
    static constexpr double assembledPageSide = 842;  // points, longer side of an assembled page

    static const std::set<std::string>& supportedExtensions();  // "jpg", "jpeg", "png"
    static bool isSupportedImage(const std::filesystem::path& path);

    static PageBitmap loadImage(const std::filesystem::path& path,
                                const std::optional<std::string>& expectedFingerprint = std::nullopt);
    static PageBitmap decode(std::string_view bytes, ImageType expected);
    static std::string encode(const PageBitmap& image, ImageType type);

    // Stores an upright, metadata-free copy of a camera photo (JPEG) or a scanned page (single-
    // page TIFF, stored as PNG) under the first free name in folder.
    static std::filesystem::path saveCameraPhoto(std::string_view bytes, const std::filesystem::path& folder);
    static std::filesystem::path saveScannedPage(std::string_view bytes, const std::filesystem::path& folder);

    // One PDF page per image, beside the first image; every image must still match its
    // fingerprint when the PDF is moved into place.
    static std::filesystem::path assemblePDF(const std::vector<std::filesystem::path>& images,
                                             const std::vector<std::string>& expectedFingerprints,
                                             std::stop_token stop = {});

    // The redacted copy of an image document beside the source. issuePages are the pages of
    // the saved review's issues.
    static std::filesystem::path exportRedacted(const std::filesystem::path& source,
                                                const std::string& expectedFingerprint,
                                                const std::vector<Mask>& masks, const std::set<int64_t>& reviewed,
                                                const std::vector<int64_t>& issuePages, std::stop_token stop = {});

    static void removeQuietly(const std::filesystem::path& path);

    // The first free name in folder: stem, then "" or "_n" (n from 2), then "." and extension.
    static std::filesystem::path freeName(const std::filesystem::path& folder, const std::string& stem,
                                          const std::string& extension);
};

}  // namespace velvane::core
