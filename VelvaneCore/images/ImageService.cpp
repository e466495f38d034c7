#include "VelvaneCore/images/ImageService.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageEncoding.h"
#include "VelvaneCore/pdf/BitmapContext.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/DocumentFiles.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

std::string lowercasedExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return unicode::lowercased(extension);
}

std::string extensionAsWritten(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

// SHA-256 of a file in 1 MiB reads, checking for cancellation before the first and after
// every read. Open and read errors are thrown as system errors.
std::string streamedFingerprint(const fs::path& path, const std::stop_token& stop) {
    checkCancellation(stop);
    files::FileDescriptor fd = files::openRegularFile(path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    std::vector<char> chunk(1048576);
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + path.string());
        }
        checkCancellation(stop);
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return FileDigest::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

fs::path saveCapture(std::string_view bytes, const fs::path& folder, const char* tooLarge, ImageType input,
                     ImageType stored, const std::string& stem, const std::string& extension) {
    if (int64_t(bytes.size()) > ImageService::byteLimit) throw RedactError(tooLarge);
    PageBitmap image = ImageService::decode(bytes, input);
    std::string encoded = ImageService::encode(image, stored);
    fs::path target = ImageService::freeName(folder, stem, extension);
    PrivateFiles::writeNew(encoded, target);
    return target;
}

// Removes the assembly's temporary file on every way out; after the move it no longer exists.
struct TemporaryFile {
    fs::path path;
    ~TemporaryFile() { ImageService::removeQuietly(path); }
};

cairo_status_t writeToDescriptor(void* closure, const unsigned char* data, unsigned int length) {
    int fd = *static_cast<int*>(closure);
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= unsigned(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

// One page of the assembly: the image stretched over a page of at most 842 points a side.
void drawAssembledPage(cairo_surface_t* pdf, const PageBitmap& image, bool jpegSource) {
    double scale = std::min(ImageService::assembledPageSide / std::max(image.width, image.height), 1.0);
    double pageWidth = scale * image.width, pageHeight = scale * image.height;
    cairo_pdf_surface_set_size(pdf, pageWidth, pageHeight);
    auto source = BitmapContext::from(image);
    if (!source) throw std::bad_alloc();
    if (jpegSource) {
        // Keeps photos compact: the page embeds a JPEG of the upright, metadata-free pixels.
        auto* jpeg = new std::string(ImageService::encode(image, ImageType::jpeg));
        cairo_surface_set_mime_data(source->surface(), CAIRO_MIME_TYPE_JPEG,
                                    reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
                                    [](void* data) { delete static_cast<std::string*>(data); }, jpeg);
    }
    cairo_t* cr = cairo_create(pdf);
    cairo_scale(cr, pageWidth / image.width, pageHeight / image.height);
    cairo_set_source_surface(cr, source->surface(), 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
}

}  // namespace

const std::set<std::string>& ImageService::supportedExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png"};
    return extensions;
}

bool ImageService::isSupportedImage(const fs::path& path) {
    return supportedExtensions().count(lowercasedExtension(path)) != 0;
}

fs::path ImageService::freeName(const fs::path& folder, const std::string& stem, const std::string& extension) {
    for (int64_t n = 1;; ++n) {
        std::string name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + "." + extension;
        fs::path candidate = folder / name;
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
}

void ImageService::removeQuietly(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

PageBitmap ImageService::loadImage(const fs::path& path, const std::optional<std::string>& expectedFingerprint) {
    std::string extension = lowercasedExtension(path);
    if (!supportedExtensions().count(extension)) throw RedactError("圖片目前支援 JPG、JPEG 與 PNG。");
    std::string bytes = PrivateFiles::read(path, byteLimit);
    if (expectedFingerprint && sha256Hex(bytes) != *expectedFingerprint)
        throw RedactError("原始圖片已變動，請確認後重新合併。");
    return decode(bytes, extension == "png" ? ImageType::png : ImageType::jpeg);
}

fs::path ImageService::saveCameraPhoto(std::string_view bytes, const fs::path& folder) {
    return saveCapture(bytes, folder, "相機照片超過 128 MB。", ImageType::jpeg, ImageType::jpeg, "拍攝原文", "jpg");
}

fs::path ImageService::saveScannedPage(std::string_view bytes, const fs::path& folder) {
    return saveCapture(bytes, folder, "掃描頁超過 128 MB，請降低掃描解析度。", ImageType::tiff, ImageType::png,
                       "掃描原文", "png");
}

fs::path ImageService::assemblePDF(const std::vector<fs::path>& images, const std::vector<std::string>& expectedFingerprints,
                                   std::stop_token stop) {
    if (images.empty() || images.size() != expectedFingerprints.size()) throw RedactError("請加入圖片。");
    const fs::path folder = images.front().parent_path();
    TemporaryFile temporary;
    fs::path staging = folder / (".images-" + UUID::random().uuidString() + ".pdf");
    PrivateFiles::writeNew("", staging);
    temporary.path = staging;

    {
        files::FileDescriptor fd;
        try {
            fd = files::openNoFollow(staging, files::OpenMode::readWrite);
        } catch (const std::exception&) {
            throw RedactError("無法建立圖片合併 PDF。");
        }
        int descriptor = fd.get();
        cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(writeToDescriptor, &descriptor, 842, 842);
        if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(pdf);
            throw RedactError("無法建立圖片合併 PDF。");
        }
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> guard(pdf, cairo_surface_destroy);
        for (size_t i = 0; i < images.size(); ++i) {
            checkCancellation(stop);
            PageBitmap image = loadImage(images[i], expectedFingerprints[i]);
            drawAssembledPage(pdf, image, lowercasedExtension(images[i]) != "png");
        }
        cairo_surface_finish(pdf);
        if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS || ::fsync(descriptor) != 0)
            throw RedactError("合併結果頁數與圖片清單不符。");
    }

    try {
        PDFDocument written = PDFDocument::open(staging);
        if (written.pageCount() != int(images.size())) throw RedactError("");
    } catch (const std::exception&) {
        throw RedactError("合併結果頁數與圖片清單不符。");
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (streamedFingerprint(images[i], stop) != expectedFingerprints[i])
            throw RedactError("原始圖片已變動，請確認後重新合併。");
    }
    checkCancellation(stop);
    fs::path target = freeName(folder, images.front().stem().string() + "_圖片合併_原文", "pdf");
    if (!files::renameNoReplace(staging, target))
        throw std::system_error(EEXIST, std::generic_category(), "rename " + target.string());
    return target;
}

fs::path ImageService::exportRedacted(const fs::path& source, const std::string& expectedFingerprint,
                                      const std::vector<Mask>& masks, const std::set<int64_t>& reviewed,
                                      const std::vector<int64_t>& issuePages, std::stop_token stop) {
    bool pagesValid = std::all_of(reviewed.begin(), reviewed.end(), [](int64_t p) { return p == 0; }) &&
                      std::all_of(issuePages.begin(), issuePages.end(), [](int64_t p) { return p == 0; });
    if (!pagesValid) throw RedactError("處理紀錄的頁碼無效。");
    for (const Mask& mask : masks)
        if (mask.page != 0 || !geometry::isValidRect(mask.bounds)) throw RedactError("遮蔽範圍與圖片不符。");
    if (FileDigest::sha256(source) != expectedFingerprint) throw RedactError("原始圖片已變動，請重新開啟並分析。");
    checkCancellation(stop);

    PageBitmap image = loadImage(source);
    PageBitmap redacted = PDFService::redactedPageImage(image, masks, 1, stop);
    bool png = lowercasedExtension(source) == "png";
    std::string encoded;
    switch (encodeImage(redacted, png ? ImageType::png : ImageType::jpeg, encoded)) {
    case EncodeResult::ok: break;
    case EncodeResult::noEncoder: throw RedactError("無法建立輸出圖片。");
    case EncodeResult::failed: throw RedactError("圖片編碼失敗，未儲存結果。");
    }
    checkCancellation(stop);
    if (FileDigest::sha256(source) != expectedFingerprint) throw RedactError("原始圖片已變動，輸出已取消。");
    fs::path target = freeName(source.parent_path(), source.stem().string() + "_去識別化", extensionAsWritten(source));
    PrivateFiles::writeNew(encoded, target);
    return target;
}

}  // namespace velvane::core
