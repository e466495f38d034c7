#include <gtest/gtest.h>

#include "PDFFixtures.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"

using namespace velvane::core;
using namespace pagetest;

namespace {

const std::vector<TextLine> knownLines{{72, 100, "Alice Chen 0912-345-678"}, {72, 140, "王小明 住在台北市"}, {72, 180, "End"}};

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "(no error)";
}

bool inside(const Rect& inner, const Rect& outer) {
    const double e = 1e-9;
    return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.maxX() <= outer.maxX() + e &&
           inner.maxY() <= outer.maxY() + e;
}

// An image under an invisible text layer drawn in render mode 3, as OCR tools write it.
std::string ocrLayerPDF(const std::string& baseFont, const std::string& producer = "") {
    PDFBuilder builder;
    auto image = builder.stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                std::string(1, '\x80'));
    builder.addPage("q 595 0 0 842 0 0 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 700 Td (Hello OCR) Tj ET",
                    "<< /XObject << /Im1 " + PDFBuilder::ref(image) +
                        " >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /" + baseFont + " >> >> >>");
    if (!producer.empty()) builder.setProducer(producer);
    return builder.bytes();
}

}  // namespace

TEST(PDFPageTextTest, TextAndOneBoxPerCodePoint) {
    auto document = PDFDocument::openData(cairoTextPDF({knownLines}));
    PDFPageText text = PDFPageText::read(*document.page(0));
    EXPECT_EQ(text.text, "Alice Chen 0912-345-678\n王小明 住在台北市\nEnd");
    ASSERT_TRUE(text.hasPositions());
    EXPECT_EQ(int64_t(text.characterBoxes.size()), int64_t(unicode::toUTF32(text.text).size()));
    auto a = text.normalizedBounds(TextRange{0, 1});
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->x, 72.0 / 595, 0.002);
    EXPECT_LT(a->y, 100.0 / 842);
    EXPECT_GT(a->maxY(), 95.0 / 842);
    EXPECT_FALSE(text.normalizedBounds(TextRange{1000, 1}));
}

TEST(NativePDFTextTest, RegionsCarryTheKnownLinesWithGlyphsInsideThePage) {
    auto document = PDFDocument::openData(cairoTextPDF({knownLines}));
    auto regions = NativePDFText::regions(*document.page(0), 0);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].text, "Alice Chen 0912-345-678\n");
    EXPECT_EQ(regions[1].text, "王小明 住在台北市\n");
    EXPECT_EQ(regions[2].text, "End");
    for (size_t i = 0; i < regions.size(); ++i) {
        const TextRegion& region = regions[i];
        EXPECT_EQ(region.id, "p0n" + std::to_string(i));
        EXPECT_EQ(region.page, 0);
        EXPECT_FLOAT_EQ(region.confidence, 1.0f);
        EXPECT_FALSE(region.estimated);
        EXPECT_TRUE(geometry::isValidRect(region.bounds));
        for (const TextGlyph& glyph : region.glyphs) {
            EXPECT_TRUE(geometry::isValidRect(glyph.bounds));
            EXPECT_TRUE(inside(glyph.bounds, region.bounds));
            auto character = unicode::substringUTF16(region.text, glyph.range);
            ASSERT_TRUE(character);
            EXPECT_FALSE(unicode::trimmed(*character).empty());
        }
    }
    EXPECT_EQ(regions[0].glyphs.size(), 21u);  // every character but the two spaces
    EXPECT_EQ(regions[1].glyphs.size(), 8u);
    EXPECT_EQ(regions[1].glyphs[0].range, (TextRange{0, 1}));
    // Lines come top to bottom.
    EXPECT_LT(regions[0].bounds.y, regions[1].bounds.y);
    EXPECT_LT(regions[1].bounds.y, regions[2].bounds.y);
}

TEST(NativePDFTextTest, RotatedPageGlyphsFollowTheDisplayedPage) {
    auto document = PDFDocument::openData(rotatedPDF(cairoTextPDF({knownLines}), 0, 90));
    auto regions = NativePDFText::regions(*document.page(0), 4);
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].id, "p4n0");
    // The top-left text of the unturned page ends up along the right edge, reading downwards.
    EXPECT_GT(regions[0].bounds.x, 0.8);
    EXPECT_LT(regions[0].bounds.y, 0.5);
    EXPECT_GT(regions[0].bounds.height, regions[0].bounds.width);
    for (const auto& glyph : regions[0].glyphs) EXPECT_TRUE(geometry::isValidRect(glyph.bounds));
}

TEST(NativePDFTextTest, PagesWithoutTextOrWithAnOCRLayerAreRefused) {
    PDFBuilder blank;
    blank.addPage("0 0 0 rg 0 0 10 10 re f");
    blank.addPage("BT /F1 12 Tf 72 700 Td (   ) Tj ET", "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    auto empty = PDFDocument::openData(blank.bytes());
    EXPECT_EQ(messageOf([&] { NativePDFText::regions(*empty.page(0), 0); }), "第 1 頁沒有可擷取的文字層。請切換 PaddleOCR 或 Tesseract。");
    EXPECT_EQ(messageOf([&] { NativePDFText::regions(*empty.page(1), 6); }), "第 7 頁沒有可擷取的文字層。請切換 PaddleOCR 或 Tesseract。");

    auto ocr = PDFDocument::openData(ocrLayerPDF("ABCDEF+GlyphLessFont"));
    EXPECT_TRUE(NativePDFText::hasOCRTextLayer(*ocr.page(0)));
    EXPECT_EQ(messageOf([&] { NativePDFText::regions(*ocr.page(0), 0); }),
              "此 PDF 的搜尋文字位置為 OCR 估計，請切換 Tesseract 或 PaddleOCR 重新辨識遮蔽範圍。");
    EXPECT_FALSE(NativePDFText::hasUsableTextLayer(ocr, std::nullopt));
}

TEST(NativePDFTextTest, OCRLayerRecognisedByProducerOrFontName) {
    struct Case {
        std::string font, producer;
        bool ocr;
    };
    for (const Case& c : {Case{"Helvetica", "", false}, Case{"GlyphLessFont", "", true}, Case{"ostrellocr", "", true},
                          Case{"XYZABC+OstrellOCR-Regular", "", true},
                          Case{"Helvetica", "Ostrell searchable OCR v1 (build 7)", true},
                          Case{"Helvetica", "ostrell searchable ocr v1", false}}) {
        auto document = PDFDocument::openData(ocrLayerPDF(c.font, c.producer));
        EXPECT_EQ(NativePDFText::hasOCRTextLayer(*document.page(0)), c.ocr) << c.font << " / " << c.producer;
    }
}

TEST(NativePDFTextTest, ResourceWalkIsBounded) {
    // 2,000 fonts exhaust the budget.
    std::string fonts;
    for (int i = 0; i < 2000; ++i) fonts += "/F" + std::to_string(i) + " << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> ";
    PDFBuilder many;
    many.addPage("", "<< /Font << " + fonts + " >> >>");
    EXPECT_TRUE(NativePDFText::hasOCRTextLayer(*PDFDocument::openData(many.bytes()).page(0)));

    // Forms nested inside forms: each adds a resource level and a stream level.
    auto nested = [](int depth) {
        PDFBuilder builder;
        std::string inner = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
        for (int i = 0; i < depth; ++i) {
            auto form = builder.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + inner + " >>", "");
            inner = "<< /XObject << /X << /Dummy 1 >> /Fm " + PDFBuilder::ref(form) + " >> >>";
        }
        builder.addPage("", inner);
        return NativePDFText::hasOCRTextLayer(*PDFDocument::openData(builder.bytes()).page(0));
    };
    EXPECT_FALSE(nested(5));
    EXPECT_TRUE(nested(20));

    // A form that names itself is visited once.
    PDFBuilder cyclic;
    auto form = cyclic.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "");
    form.getDict().replaceKey("/Resources", cyclic.parse("<< /XObject << /Self " + PDFBuilder::ref(form) + " >> >>"));
    cyclic.addPage("/Self Do", "<< /XObject << /Self " + PDFBuilder::ref(form) + " >> >>");
    EXPECT_FALSE(NativePDFText::hasOCRTextLayer(*PDFDocument::openData(cyclic.bytes()).page(0)));
}

TEST(NativePDFTextTest, UsableTextLayerNeedsTextAndNothingElse) {
    auto text = PDFDocument::openData(cairoTextPDF({knownLines, knownLines}));
    auto withImage = PDFDocument::openData(cairoTextPDF({knownLines}, true));
    EXPECT_TRUE(NativePDFText::hasUsableTextLayer(text, std::nullopt));
    EXPECT_TRUE(NativePDFText::hasUsableTextLayer(text, std::set<int64_t>{1}));
    EXPECT_FALSE(NativePDFText::hasUsableTextLayer(text, std::set<int64_t>{}));
    EXPECT_FALSE(NativePDFText::hasUsableTextLayer(text, std::set<int64_t>{0, 2}));
    EXPECT_FALSE(NativePDFText::hasUsableTextLayer(withImage, std::nullopt));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(NativePDFText::hasUsableTextLayer(text, std::nullopt, stop.get_token()));
}
