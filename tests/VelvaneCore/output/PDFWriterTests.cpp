#include <gtest/gtest.h>

#include <clocale>

#include "OutputTools.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/images/ImageEncoding.h"
#include "VelvaneCore/output/ImagePageWriter.h"
#include "VelvaneCore/output/PDFObjectWriter.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;

namespace {

PageBitmap halves(int width, int height) {
    // Left half red, right half blue, top-left pixel block green: shows mirroring and turns.
    PageBitmap b = PageBitmap::filled(width, height, 255, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x) {
            uint8_t* p = b.row(y) + size_t(x) * 4;
            p[0] = 0, p[2] = 255;
        }
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 4; ++x) {
            uint8_t* p = b.row(y) + size_t(x) * 4;
            p[0] = 0, p[1] = 255;
        }
    return b;
}

struct RGB {
    int r, g, b;
};
RGB pixel(const PageBitmap& b, double fx, double fy) {
    const uint8_t* p = b.row(int(fy * b.height)) + size_t(fx * b.width) * 4;
    return {p[0], p[1], p[2]};
}
bool near(RGB a, RGB b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

}  // namespace

TEST(PDFObjectWriter, RealsKeepSixDecimalsAndAPointInEveryLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // may be missing; the check holds either way
    struct Case {
        double value;
        const char* text;
    } cases[] = {{612, "612.000000"},   {595.28, "595.280000"},       {19.8, "19.800000"},
                 {-1.5, "-1.500000"},   {309.0909090909, "309.090909"}, {1234567.125, "1234567.125000"},
                 {0.0000004, "0.000000"}, {0.0000005001, "0.000001"}};
    for (const auto& c : cases) EXPECT_EQ(PDFObjectWriter::real(c.value), c.text) << c.value;
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(PDFObjectWriter, CrossReferenceOffsetsPointAtTheirObjects) {
    PDFStringSink sink;
    PDFObjectWriter writer(sink);
    writer.write("%PDF-1.7\n");
    writer.beginObject(5);
    writer.write("<< >>\nendobj\n");
    writer.writeStream(3, "", "abc");
    writer.writeStream(1, "/Type /XObject", std::string("\0\n\r", 3));
    writer.beginObject(2);
    writer.write("null\nendobj\n");
    writer.beginObject(4);
    writer.write("null\nendobj\n");
    writer.finish("/Root 1 0 R");
    const std::string& pdf = sink.bytes();

    EXPECT_NE(pdf.find("3 0 obj\n<<  /Length 3 >>\nstream\nabc\nendstream\nendobj\n"), std::string::npos);
    EXPECT_NE(pdf.find("1 0 obj\n<< /Type /XObject /Length 3 >>\nstream\n"), std::string::npos);
    size_t xref = pdf.rfind("\nxref\n") + 1;
    ASSERT_NE(xref, std::string::npos);
    auto m = Regex("startxref\n([0-9]+)\n%%EOF\n$").firstMatch(pdf);
    ASSERT_TRUE(m && m->groupTexts[1]);
    EXPECT_EQ(std::stoull(*m->groupTexts[1]), xref);
    ASSERT_EQ(pdf.substr(xref, 29), "xref\n0 6\n0000000000 65535 f \n");
    for (int n = 1; n <= 5; ++n) {
        std::string line = pdf.substr(xref + 9 + 20 * size_t(n), 20);
        ASSERT_EQ(line.size(), 20u);
        EXPECT_EQ(line.substr(10), " 00000 n \n");
        uint64_t offset = std::stoull(line.substr(0, 10));
        EXPECT_EQ(pdf.compare(offset, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n"), 0) << n;
    }
    EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n"), std::string::npos);
}

TEST(ImagePageWriter, CountingSinkSeesTheSameBytesAsTheFile) {
    auto write = [](PDFByteSink& sink) {
        ImagePageWriter writer(sink);
        writer.beginPage(100, 50);
        writer.drawImage(halves(40, 20), Rect{0, 0, 100, 50});
        writer.fillWhite(Rect{0, 0, 100, 10});
        writer.endPage();
        writer.finish();
    };
    PDFStringSink text;
    PDFCountingSink counter;
    write(text);
    write(counter);
    EXPECT_EQ(counter.offset(), text.bytes().size());
}

TEST(ImagePageWriter, PagesHoldOnlyPicturesAndRenderUpright) {
    velvane::testsupport::TemporaryFolder folder;
    auto path = folder / "pictures.pdf";
    std::string jpeg;
    ASSERT_EQ(encodeImage(halves(60, 30), ImageType::jpeg, jpeg), EncodeResult::ok);
    {
        auto fd = files::openNoFollow(path, files::OpenMode::createExclusive);
        PDFFileSink sink(fd.get());
        ImagePageWriter writer(sink);
        // Page 1: a 200 x 100 picture turned clockwise onto a 100 x 200 page.
        writer.beginPage(100, 200);
        writer.saveState();
        writer.translate(0, 200);
        writer.rotateQuarterTurns(-1);
        writer.drawImage(halves(80, 40), Rect{0, 0, 200, 100});
        writer.restoreState();
        writer.endPage();
        // Page 2: a JPEG frame with a white band over its lower fifth, and a translucent picture.
        writer.beginPage(300, 150);
        writer.drawJPEG(jpeg, 60, 30, 3, Rect{0, 0, 300, 150});
        writer.fillWhite(Rect{0, 0, 300, 30});
        PageBitmap clear = PageBitmap::filled(4, 4, 0, 0, 0, 0);
        writer.drawImage(clear, Rect{0, 120, 30, 30});
        writer.endPage();
        writer.finish();
        EXPECT_EQ(writer.pageCount(), 2);
    }
    std::string report;
    EXPECT_TRUE(qpdfCheckClean(path, &report)) << report;
    EXPECT_TRUE(pdffonts(path).empty());
    std::string bytes = readBytes(path);
    for (const char* absent : {"/Info", "/Producer", "/Metadata", "/Font", "/Annots", "/CreationDate"})
        EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;

    PDFDocument document = PDFDocument::open(path);
    ASSERT_EQ(document.pageCount(), 2);
    PageBitmap first = PDFService::renderPageImage(*document.page(0), 72);
    ASSERT_EQ(first.width, 100);
    ASSERT_EQ(first.height, 200);
    // Turned clockwise: the picture's top-left (green) lands top right, its left half (red) on top.
    EXPECT_TRUE(near(pixel(first, 0.9, 0.05), {0, 255, 0}));
    EXPECT_TRUE(near(pixel(first, 0.2, 0.3), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(first, 0.5, 0.8), {0, 0, 255}));
    PageBitmap second = PDFService::renderPageImage(*document.page(1), 72);
    EXPECT_TRUE(near(pixel(second, 0.9, 0.5), {0, 0, 255}));
    EXPECT_TRUE(near(pixel(second, 0.9, 0.95), {255, 255, 255}));  // the white band
    EXPECT_TRUE(near(pixel(second, 0.03, 0.03), {255, 255, 255}));  // transparent over white
    EXPECT_TRUE(outputtest::pdftotext(path).find_first_not_of(" \n\f") == std::string::npos);
}

TEST(ImagePageWriter, CancelledPictureStopsTheWrite) {
    PDFCountingSink sink;
    ImagePageWriter writer(sink);
    writer.beginPage(10, 10);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(writer.drawImage(halves(8, 8), Rect{0, 0, 10, 10}, stop.get_token()), OperationCancelled);
}
