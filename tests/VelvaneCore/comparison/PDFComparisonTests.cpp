#include <gtest/gtest.h>

#include <fstream>

#include "../pages/PDFFixtures.h"
#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/comparison/PDFVisualComparison.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "tests/support/RefusalMessage.h"

namespace {

using namespace velvane::core;
using pagetest::PDFBuilder;
using pagetest::TextLine;

constexpr auto message = &velvane::testsupport::refusalMessage;

const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

std::string textAt(double x, double y, const std::string& text) {
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

class PDFComparisonTest : public ::testing::Test {
protected:
    pagetest::ScratchFolder scratch;
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        return pagetest::writeTemp(scratch.path, name, bytes);
    }
    std::filesystem::path threePages(const std::string& name = "a.pdf") {
        return write(name, pagetest::cairoTextPDF({{{72, 100, "Page one text"}},
                                                   {{72, 100, "Page two text"}},
                                                   {{72, 100, "Page three text"}, {72, 120, "More on three"}}}));
    }
};

TEST_F(PDFComparisonTest, LinesOfEveryPageBecomeUnitsWithCropBoxFractions) {
    auto doc = PDFComparison::document(threePages());
    EXPECT_EQ(doc.pages, 3);
    ASSERT_EQ(doc.units.size(), 4u);
    EXPECT_EQ(doc.units[3].page, 2);
    EXPECT_EQ(doc.units[3].line, 1);
    EXPECT_EQ(doc.units[3].text, "More on three");
    ASSERT_TRUE(doc.units[0].rect);
    EXPECT_NEAR((*doc.units[0].rect)[0], 72.0 / 595, 0.01);
    EXPECT_FALSE(doc.units[0].estimated);
    EXPECT_EQ(doc.fingerprint, PDFComparison::fingerprint(scratch.path / "a.pdf"));
}

TEST_F(PDFComparisonTest, DroppedMiddlePageIsOneDeletedRun) {
    auto a = threePages();
    auto b = write("b.pdf", pagetest::cairoTextPDF({{{72, 100, "Page one text"}},
                                                    {{72, 100, "Page three text"}, {72, 120, "More on three"}},
                                                    {}}));
    auto result = PDFComparison::compare(a, b);
    ASSERT_EQ(result.differences.size(), 1u);
    EXPECT_EQ(result.differences[0].kind, "deleted");
    EXPECT_TRUE(result.beforePagesWithoutText.empty());
    EXPECT_EQ(result.afterPagesWithoutText, (std::vector<int64_t>{2}));
}

TEST_F(PDFComparisonTest, BlankLinesTakeNoIndexAndLeadingSpacesStay) {
    PDFBuilder builder;
    builder.addPage(textAt(72, 700, "First") + textAt(72, 680, "   ") + textAt(150, 660, "Third"), font);
    auto file = write("blank.pdf", builder.bytes());
    auto doc = PDFComparison::document(file);
    ASSERT_EQ(doc.units.size(), 2u);
    EXPECT_EQ(doc.units[1].line, 1);
    EXPECT_EQ(doc.units[1].text.find("Third") != std::string::npos, true);

    auto geometry = PDFComparison::pageGeometry(file, doc.fingerprint, 0);
    ASSERT_EQ(geometry.lines.size(), 2u);
    for (const auto& line : geometry.lines) {
        ASSERT_FALSE(line.glyphs.empty());
        size_t firstInk = line.text.find_first_not_of(' ');
        EXPECT_EQ(line.glyphs[0].start, static_cast<int64_t>(firstInk)) << line.text;
        EXPECT_EQ(line.text, doc.units[static_cast<size_t>(line.line)].text);
    }
}

TEST_F(PDFComparisonTest, SearchableLayerPageIsEstimatedWithoutGlyphs) {
    PDFBuilder builder;
    builder.addPage(textAt(72, 700, "Scanned words"), font);
    builder.setProducer(NativePDFText::searchableLayerProducer);
    auto file = write("ocr.pdf", builder.bytes());
    auto doc = PDFComparison::document(file);
    ASSERT_EQ(doc.units.size(), 1u);
    EXPECT_TRUE(doc.units[0].estimated);
    auto geometry = PDFComparison::pageGeometry(file, doc.fingerprint, 0);
    ASSERT_EQ(geometry.lines.size(), 1u);
    EXPECT_TRUE(geometry.lines[0].estimated);
    EXPECT_TRUE(geometry.lines[0].glyphs.empty());
}

TEST_F(PDFComparisonTest, CropBoxAndRotationGiveDisplayedPageFractions) {
    PDFBuilder builder;
    builder.addPage(textAt(200, 500, "Cropped line"), font, "/CropBox [100 100 500 700]");
    std::string bytes = builder.bytes();
    auto cropped = PDFComparison::document(write("crop.pdf", bytes));
    ASSERT_EQ(cropped.units.size(), 1u);
    ASSERT_TRUE(cropped.units[0].rect);
    auto r = *cropped.units[0].rect;
    EXPECT_NEAR(r[0], 100.0 / 400, 0.01);               // x from the crop box's left edge
    EXPECT_NEAR(r[1] + r[3], (700.0 - 500) / 600, 0.02);  // baseline near 200 points below the top

    auto rotated = PDFComparison::document(write("rot.pdf", pagetest::rotatedPDF(bytes, 0, 90)));
    ASSERT_TRUE(rotated.units[0].rect);
    auto t = *rotated.units[0].rect;
    EXPECT_GT(t[3], t[2]);  // a horizontal line stands upright on the turned page
    EXPECT_LE(t[0] + t[2], 1.0);
    EXPECT_LE(t[1] + t[3], 1.0);
}

TEST_F(PDFComparisonTest, SourceBindingMessages) {
    auto file = threePages();
    std::string fp = PDFComparison::fingerprint(file);
    EXPECT_EQ(message([&] { PDFComparison::pageGeometry(file, std::string(64, '0'), 0); }), "來源已變更，請重新比較。");
    EXPECT_EQ(message([&] { PDFComparison::pageGeometry(file, fp, 3); }), "無法讀取比較頁面。");
    EXPECT_EQ(message([&] { PDFComparison::pagePreview(file, fp, 0, 255); }), "來源已變更或預覽參數無效，請重新比較。");
    EXPECT_EQ(message([&] { PDFComparison::pagePreview(file, fp, 0, 4001); }), "來源已變更或預覽參數無效，請重新比較。");
    EXPECT_EQ(PDFComparison::pagePreview(file, fp, 0, 256).height, 256);
    EXPECT_EQ(message([&] { PDFComparison::document(scratch.path / "a.txt"); }), "請選擇 PDF 文件。");
    auto upper = write("UPPER.PDF", pagetest::cairoTextPDF({{{72, 100, "x"}}}));
    EXPECT_EQ(PDFComparison::document(upper).units.size(), 1u);
    PDFBuilder builder;
    builder.addPage(textAt(72, 700, "Secret"), font);
    auto encrypted = write("enc.pdf", builder.encryptedBytes("", "owner", true));
    EXPECT_EQ(message([&] { PDFComparison::document(encrypted); }), "請先解除 PDF 保護；一次最多比較5000頁。");
}

TEST_F(PDFComparisonTest, VisualRunOfAFileAgainstItselfIsAllSamePreview) {
    auto file = threePages();
    std::vector<std::pair<std::string, int64_t>> steps;
    auto result = PDFVisualComparison::compare(file, file, 300, 8, [&](const std::string& m, int64_t done, int64_t total) {
        steps.push_back({m, done * 100 + total});
    });
    ASSERT_EQ(result.pages.size(), 3u);
    for (const auto& p : result.pages) {
        EXPECT_EQ(p.kind, "same-preview");
        EXPECT_EQ(p.changedPixels, 0);
        EXPECT_GT(*p.totalPixels, 0);
    }
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps[0], (std::pair<std::string, int64_t>{"讀取頁面外觀", 106}));
    EXPECT_EQ(steps[5], (std::pair<std::string, int64_t>{"讀取頁面外觀", 606}));
    EXPECT_EQ(steps[8], (std::pair<std::string, int64_t>{"比較對應頁面", 303}));
}

TEST_F(PDFComparisonTest, A4At1200Is848By1200) {
    PDFDocument doc = PDFService::loadDocument(threePages());
    auto pixels = PDFVisualComparison::pixels(*doc.page(0), 1200);
    EXPECT_EQ(pixels.width, 848);
    EXPECT_EQ(pixels.height, 1200);
    EXPECT_EQ(message([&] { PDFVisualComparison::pixels(*doc.page(0), 255); }), "預覽解析度無效。");
}

TEST_F(PDFComparisonTest, VisualRunRefusesAFileReplacedWhileRunning) {
    auto a = threePages();
    auto b = write("b.pdf", pagetest::cairoTextPDF({{{72, 100, "Page one text"}}, {{72, 100, "Changed page"}}}));
    bool replaced = false;
    std::string got = message([&] {
        PDFVisualComparison::compare(a, b, 256, 8, [&](const std::string& m, int64_t, int64_t) {
            if (m == "比較對應頁面" && !replaced) {
                replaced = true;
                std::ofstream(b, std::ios::binary | std::ios::app) << "\n%tail\n";
            }
        });
    });
    EXPECT_EQ(got, "比較期間來源已變更，請重試。");
}

TEST_F(PDFComparisonTest, VisualRunComparesChangedPagesAndManualPair) {
    auto a = threePages();
    auto b = write("b.pdf", pagetest::cairoTextPDF({{{72, 100, "Page one text"}},
                                                    {{72, 100, "Page 2 text"}},
                                                    {{72, 100, "Page three text"}, {72, 120, "More on three"}}}));
    auto result = PDFVisualComparison::compare(a, b, 400, 8);
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_EQ(result.pages[1].pair.alignment, "ordered");
    EXPECT_EQ(result.pages[1].kind, "changed");
    EXPECT_FALSE(result.pages[1].regions.empty());
    EXPECT_EQ(message([&] { PDFVisualComparison::compare(a, scratch.path / "b.pdf.txt", 400, 8); }), "視覺比較參數無效。");

    VisualPairRequest request{result.beforeFingerprint, result.afterFingerprint, 0, 2, 400, 8};
    auto pair = PDFVisualComparison::comparePair(a, b, request);
    EXPECT_EQ(pair.difference.pair, (VisualPagePair{0, 2, "manual"}));
    EXPECT_EQ(pair.difference.kind, "changed");
    request.afterPage = 10;
    EXPECT_EQ(message([&] { PDFVisualComparison::comparePair(a, b, request); }), "無法讀取人工配對頁面。");
    request.afterPage = 0;
    request.afterFingerprint = std::string(64, 'f');
    EXPECT_EQ(message([&] { PDFVisualComparison::comparePair(a, b, request); }), "來源已變更，請重新比較整份文件。");
}

}  // namespace
