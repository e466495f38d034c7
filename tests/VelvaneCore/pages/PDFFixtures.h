#pragma once
// Small PDFs made by the tests: drawn with Cairo, or assembled object by object with qpdf.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"

namespace pagetest {

// Lines of text drawn with Cairo in Noto Sans CJK TC at 12 points, from (72, 100) downwards
// 20 points apart, on an A4 page (595 × 842); an optional grey image under the text.
struct TextLine {
    double x = 72;
    double baseline = 100;
    std::string text;
};
std::string cairoTextPDF(const std::vector<std::vector<TextLine>>& pages, bool withImage = false);

// Assembles PDFs from PDF-syntax snippets.
class PDFBuilder {
public:
    PDFBuilder();
    QPDF& qpdf() { return *q_; }
    QPDFObjectHandle parse(const std::string& text);
    QPDFObjectHandle stream(const std::string& dictionary, const std::string& data);
    QPDFObjectHandle object(const std::string& text);
    static std::string ref(QPDFObjectHandle indirect);
    QPDFObjectHandle addPage(const std::string& content, const std::string& resources = "<< >>",
                             const std::string& extraKeys = "", double width = 595, double height = 842);
    void setProducer(const std::string& producer);
    std::string bytes();
    // Encrypted with R6; an empty user password opens without asking.
    std::string encryptedBytes(const std::string& user, const std::string& owner, bool allowExtract);

private:
    std::unique_ptr<QPDF> q_;
};

// Re-writes a PDF with /Rotate set on one page.
std::string rotatedPDF(const std::string& pdf, int page, int degrees);

std::filesystem::path writeTemp(const std::filesystem::path& folder, const std::string& name, const std::string& bytes);

struct ScratchFolder {
    ScratchFolder();
    ~ScratchFolder();
    std::filesystem::path path;
};

// Pixel access on RGBA page bitmaps (top row first).
struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};
Pixel pixelAt(const velvane::core::PageBitmap& image, int x, int y);
bool isDark(const Pixel& p);

}  // namespace pagetest
