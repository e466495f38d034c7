#include "PDFFixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <fstream>
#include <random>

namespace pagetest {

namespace {

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string cairoTextPDF(const std::vector<std::vector<TextLine>>& pages, bool withImage) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &out, 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (const auto& lines : pages) {
        if (withImage) {
            cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
            cairo_t* ic = cairo_create(image);
            cairo_set_source_rgb(ic, 0.7, 0.7, 0.7);
            cairo_paint(ic);
            cairo_destroy(ic);
            cairo_save(cr);
            cairo_translate(cr, 300, 500);
            cairo_scale(cr, 20, 20);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(image);
        }
        cairo_select_font_face(cr, "Noto Sans CJK TC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const auto& line : lines) {
            cairo_move_to(cr, line.x, line.baseline);
            cairo_show_text(cr, line.text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

PDFBuilder::PDFBuilder() : q_(std::make_unique<QPDF>()) {
    q_->emptyPDF();
    q_->setSuppressWarnings(true);
}

QPDFObjectHandle PDFBuilder::parse(const std::string& text) { return QPDFObjectHandle::parse(q_.get(), text); }

QPDFObjectHandle PDFBuilder::stream(const std::string& dictionary, const std::string& data) {
    QPDFObjectHandle s = q_->makeIndirectObject(QPDFObjectHandle::newStream(q_.get(), data));
    QPDFObjectHandle dict = parse(dictionary);
    for (const auto& key : dict.getKeys()) s.getDict().replaceKey(key, dict.getKey(key));
    return s;
}

QPDFObjectHandle PDFBuilder::object(const std::string& text) { return q_->makeIndirectObject(parse(text)); }

std::string PDFBuilder::ref(QPDFObjectHandle indirect) {
    return std::to_string(indirect.getObjectID()) + " " + std::to_string(indirect.getGeneration()) + " R";
}

QPDFObjectHandle PDFBuilder::addPage(const std::string& content, const std::string& resources,
                                     const std::string& extraKeys, double width, double height) {
    QPDFObjectHandle contents = stream("<< >>", content);
    QPDFObjectHandle page = object("<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " " +
                                   std::to_string(height) + "] /Resources " + resources + " /Contents " +
                                   ref(contents) + " " + extraKeys + " >>");
    QPDFPageDocumentHelper(*q_).addPage(QPDFPageObjectHelper(page), false);
    return page;
}

void PDFBuilder::setProducer(const std::string& producer) {
    q_->getTrailer().replaceKey("/Info", object("<< /Producer (" + producer + ") >>"));
}

std::string PDFBuilder::bytes() {
    QPDFWriter writer(*q_);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string PDFBuilder::encryptedBytes(const std::string& user, const std::string& owner, bool allowExtract) {
    QPDFWriter writer(*q_);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, allowExtract, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string rotatedPDF(const std::string& pdf, int page, int degrees) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("fixture", pdf.data(), pdf.size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    pages.at(size_t(page)).getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::filesystem::path writeTemp(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
    auto path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("velvane-pages-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Pixel pixelAt(const velvane::core::PageBitmap& image, int x, int y) {
    const uint8_t* p = image.row(y) + 4 * x;
    return Pixel{p[0], p[1], p[2], p[3]};
}

bool isDark(const Pixel& p) { return p.r < 100 && p.g < 100 && p.b < 100; }

}  // namespace pagetest
