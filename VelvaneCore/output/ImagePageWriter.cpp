#include "VelvaneCore/output/ImagePageWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "VelvaneCore/foundation/OCREngine.h"

namespace velvane::core {

namespace {

using R = PDFObjectWriter;

// Deflates the picture row by row over white, so only the compressed bytes are held.
std::string deflatePicture(const PageBitmap& picture, std::stop_token stop) {
    z_stream z{};
    if (deflateInit(&z, ImagePageWriter::flateLevel) != Z_OK) throw std::runtime_error("deflateInit");
    std::string out;
    std::vector<unsigned char> row(size_t(picture.width) * 3);
    unsigned char chunk[1 << 16];
    auto pump = [&](int flush) {
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate");
            out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        } while (z.avail_out == 0);
    };
    try {
        for (int y = 0; y < picture.height; ++y) {
            if (stop.stop_requested()) throw OperationCancelled();
            const uint8_t* p = picture.row(y);
            for (int x = 0; x < picture.width; ++x, p += 4) {
                unsigned cover = 255u - p[3];
                for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = uint8_t(std::min(255u, p[c] + cover));
            }
            z.next_in = row.data();
            z.avail_in = uInt(row.size());
            pump(Z_NO_FLUSH);
        }
        pump(Z_FINISH);
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

ImagePageWriter::ImagePageWriter(PDFByteSink& sink) : out_(sink) {
    // The second line marks the file as binary for transfer tools.
    out_.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void ImagePageWriter::requirePage() const {
    if (!pageObject_) throw std::logic_error("no open page");
}

void ImagePageWriter::beginPage(double width, double height) {
    if (pageObject_) throw std::logic_error("page already open");
    pageObject_ = next_++;
    width_ = width;
    height_ = height;
    content_.clear();
    images_.clear();
}

void ImagePageWriter::saveState() {
    requirePage();
    content_ += "q\n";
}

void ImagePageWriter::restoreState() {
    requirePage();
    content_ += "Q\n";
}

void ImagePageWriter::translate(double x, double y) {
    requirePage();
    content_ += "1 0 0 1 " + R::real(x) + " " + R::real(y) + " cm\n";
}

void ImagePageWriter::rotateQuarterTurns(int quarterTurns) {
    requirePage();
    static const char* const matrices[] = {"1 0 0 1 0 0 cm\n", "0 1 -1 0 0 0 cm\n", "-1 0 0 -1 0 0 cm\n",
                                           "0 -1 1 0 0 0 cm\n"};
    content_ += matrices[((quarterTurns % 4) + 4) % 4];
}

int64_t ImagePageWriter::addImage(std::string_view dictionary, std::string_view data) {
    int64_t object = next_++;
    out_.writeStream(object, dictionary, data);
    images_.push_back(object);
    return object;
}

void ImagePageWriter::drawXObject(const Rect& r) {
    std::string name = "/Im" + std::to_string(images_.size());
    content_ += "q " + R::real(r.width) + " 0 0 " + R::real(r.height) + " " + R::real(r.x) + " " + R::real(r.y) +
                " cm " + name + " Do Q\n";
}

void ImagePageWriter::drawImage(const PageBitmap& picture, const Rect& r, std::stop_token stop) {
    requirePage();
    if (picture.empty() || picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4)
        throw std::invalid_argument("malformed page picture");
    std::string data = deflatePicture(picture, stop);
    std::string dictionary = "/Type /XObject /Subtype /Image /Width " + std::to_string(picture.width) +
                             " /Height " + std::to_string(picture.height) +
                             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    addImage(dictionary, data);
    drawXObject(r);
}

void ImagePageWriter::drawJPEG(std::string_view jpeg, int pixelWidth, int pixelHeight, int components,
                               const Rect& r) {
    requirePage();
    if (pixelWidth <= 0 || pixelHeight <= 0 || (components != 1 && components != 3))
        throw std::invalid_argument("malformed JPEG frame");
    std::string dictionary = "/Type /XObject /Subtype /Image /Width " + std::to_string(pixelWidth) + " /Height " +
                             std::to_string(pixelHeight) + " /ColorSpace " +
                             (components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                             " /BitsPerComponent 8 /Filter /DCTDecode";
    addImage(dictionary, jpeg);
    drawXObject(r);
}

void ImagePageWriter::fillWhite(const Rect& r) {
    requirePage();
    content_ += "q 1 1 1 rg " + R::real(r.x) + " " + R::real(r.y) + " " + R::real(r.width) + " " +
                R::real(r.height) + " re f Q\n";
}

void ImagePageWriter::endPage() {
    requirePage();
    int64_t contents = next_++;
    out_.writeStream(contents, "", content_);
    std::string resources;
    if (!images_.empty()) {
        resources = "/XObject <<";
        for (size_t i = 0; i < images_.size(); ++i)
            resources += " /Im" + std::to_string(i + 1) + " " + std::to_string(images_[i]) + " 0 R";
        resources += " >>";
    }
    out_.beginObject(pageObject_);
    out_.write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + R::real(width_) + " " + R::real(height_) +
               "] /Resources << " + resources + " >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
    pages_.push_back(pageObject_);
    pageObject_ = 0;
    content_.clear();
    images_.clear();
}

void ImagePageWriter::finish() {
    if (pageObject_) throw std::logic_error("page still open");
    if (pages_.empty()) throw std::logic_error("no pages");
    out_.writeCatalogAndPages(pages_);
    out_.finish("/Root 1 0 R");
}

}  // namespace velvane::core
