#include <gtest/gtest.h>

#include <sstream>

#include "OutputTools.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/SearchablePDFWriter.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using outputtest::errorOf;

namespace {

TextRegion region(std::string text, Rect bounds) {
    TextRegion r;
    r.text = std::move(text);
    r.bounds = bounds;
    return r;
}

std::string writeToString(const std::vector<std::vector<TextRegion>>& pages, double width = 612, double height = 792) {
    PDFStringSink sink;
    SearchablePDFWriter writer(sink);
    writer.writeHeader();
    for (const auto& regions : pages) writer.addPage(PageBitmap::filled(8, 10, 255, 255, 255), regions, 0, width, height);
    writer.finish();
    return sink.bytes();
}

std::string object(const std::string& pdf, int n) {
    size_t start = pdf.find("\n" + std::to_string(n) + " 0 obj\n");
    size_t end = pdf.find("endobj\n", start);
    return pdf.substr(start + 1, end + 7 - start - 1);
}

std::string writeFile(const std::filesystem::path& path, const std::vector<std::vector<TextRegion>>& pages,
                      double width = 612, double height = 792) {
    auto fd = files::openNoFollow(path, files::OpenMode::createExclusive);
    PDFFileSink sink(fd.get());
    SearchablePDFWriter writer(sink);
    writer.writeHeader();
    for (const auto& regions : pages)
        writer.addPage(PageBitmap::filled(int(width / 4), int(height / 4), 255, 255, 255), regions, 0, width, height);
    writer.finish();
    return path.string();
}

}  // namespace

TEST(SearchablePDFWriter, WritesTheDocumentedExampleByteForByte) {
    std::string pdf = writeToString({{region("2024-01-02", {0.25, 0.5, 0.5, 0.025})}});
    EXPECT_EQ(pdf.substr(0, 18), "%PDF-1.7\n%Ostrell\n");
    EXPECT_EQ(object(pdf, 10),
              "10 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 0 /MediaBox [0 0 612.000000 792.000000] /Resources << "
              "/Font << /OCR 3 0 R >> /XObject << /Im 12 0 R >> >> /Contents 11 0 R >>\nendobj\n");
    std::string content =
        "q 612.000000 0 0 792.000000 0 0 cm /Im Do Q\n"
        "q BT /OCR 19.800000 Tf 3 Tr 309.090909 Tz 1 0 0 1 153.000000 376.200000 Tm "
        "<0001000200010003000400020005000400020001> Tj ET Q\n";
    EXPECT_EQ(object(pdf, 11), "11 0 obj\n<<  /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                   "\nendstream\nendobj\n");
    EXPECT_NE(object(pdf, 12).find("<< /Type /XObject /Subtype /Image /Width 8 /Height 10 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8 /Filter /FlateDecode /Length "),
              std::string::npos);
    EXPECT_EQ(object(pdf, 5), "5 0 obj\n<<  /Length 12 >>\nstream\n" + std::string("\0\0\0\x01\0\x02\0\x03\0\x04\0\x05", 12) +
                                  "\nendstream\nendobj\n");
    EXPECT_NE(object(pdf, 6).find("5 beginbfchar\n<0001> <0032>\n<0002> <0030>\n<0003> <0034>\n<0004> <002D>\n"
                                  "<0005> <0031>\nendbfchar\nendcmap"),
              std::string::npos);
    EXPECT_EQ(object(pdf, 9), "9 0 obj\n<< /Producer (Ostrell searchable OCR v1) >>\nendobj\n");
    EXPECT_EQ(object(pdf, 1), "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    // File order: page objects, then 3 … 9, 1, 2.
    std::vector<size_t> at;
    for (int n : {10, 11, 12, 3, 4, 5, 6, 7, 8, 9, 1, 2}) at.push_back(pdf.find("\n" + std::to_string(n) + " 0 obj\n"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    std::string font = object(pdf, 8);
    auto m = Regex("<< /Length1 ([0-9]+) /Length ([0-9]+) >>").firstMatch(font);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groupTexts[1], m->groupTexts[2]);
}

TEST(SearchablePDFWriter, ThreePagesGiveSizeNineteen) {
    std::string pdf = writeToString({{}, {region("a", {0, 0, 0.1, 0.1})}, {}});
    EXPECT_NE(pdf.find("<< /Type /Pages /Count 3 /Kids [10 0 R 13 0 R 16 0 R] >>"), std::string::npos);
    size_t xref = pdf.rfind("\nxref\n") + 1;
    std::istringstream table(pdf.substr(xref));
    std::string line;
    std::getline(table, line);
    std::getline(table, line);
    EXPECT_EQ(line, "0 19");
    int entries = 0;
    while (std::getline(table, line) && line != "trailer") ++entries;
    EXPECT_EQ(entries, 19);
    EXPECT_NE(pdf.find("trailer\n<< /Size 19 /Root 1 0 R /Info 9 0 R >>\nstartxref\n"), std::string::npos);
    // A page without text holds only the picture.
    EXPECT_NE(object(pdf, 11).find("stream\nq 612.000000 0 0 792.000000 0 0 cm /Im Do Q\n\nendstream"), std::string::npos);
}

TEST(SearchablePDFWriter, CharacterMapRules) {
    struct Case {
        std::string text;
        std::vector<std::string> cmapLines;
        size_t characters;
    } cases[] = {
        {"e\xCC\x81" "e\xCC\x81", {"<0001> <00E9>"}, 1},              // composed first: one character
        {"\xF0\xA0\x80\x80", {"<0001> <D840DC00>"}, 1},              // U+20000: one CID, surrogate pair
        {"\xEF\xBC\x8C\xE3\x80\x82", {"<0001> <FF0C>", "<0002> <3002>"}, 2},  // full-width punctuation
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        PDFStringSink sink;
        SearchablePDFWriter writer(sink);
        writer.writeHeader();
        writer.addPage(PageBitmap::filled(2, 2, 0, 0, 0), {region(c.text, {0.1, 0.1, 0.5, 0.1})}, 0, 100, 100);
        writer.finish();
        EXPECT_EQ(writer.characters().size(), c.characters) << c.text;
        for (const auto& line : c.cmapLines) EXPECT_NE(sink.bytes().find(line + "\n"), std::string::npos) << line;
    }
}

TEST(SearchablePDFWriter, BfcharBlocksHoldAHundredEntries) {
    std::u32string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 250; ++c) text += c;  // 250 distinct characters
    std::string pdf = writeToString({{region(unicode::fromUTF32(text), {0, 0, 1, 0.1})}});
    std::string cmap = object(pdf, 6);
    std::vector<std::string> counts;
    for (const auto& match : Regex("([0-9]+) beginbfchar\n").allMatches(cmap)) counts.push_back(*match.groupTexts[1]);
    EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));
    EXPECT_NE(cmap.find("<0064> <4E63>\nendbfchar\n100 beginbfchar\n<0065> <4E64>\n"), std::string::npos);
}

TEST(SearchablePDFWriter, RefusalsLeaveTheFileAsItWas) {
    PDFStringSink sink;
    SearchablePDFWriter writer(sink);
    writer.writeHeader();
    EXPECT_EQ(errorOf([&] { writer.finish(); }), "沒有保留任何頁面。");
    EXPECT_EQ(errorOf([&] { writer.addPage(PageBitmap::filled(2, 2, 0, 0, 0), {}, 45, 100, 100); }),
              "PDF 旋轉角度無效。");
    EXPECT_EQ(sink.bytes(), "%PDF-1.7\n%Ostrell\n");
    EXPECT_TRUE(writer.pages().empty());

    PageBitmap broken;
    broken.width = 4;
    broken.height = 4;
    broken.rgba.resize(10);
    EXPECT_EQ(errorOf([&] { writer.addPage(broken, {}, 90, 100, 100); }), "可搜尋 PDF 的頁面影像格式無效。");
}

TEST(SearchablePDFWriter, AcceptsExactlyTheLastFreeCharacter) {
    PDFCountingSink sink;
    SearchablePDFWriter writer(sink);
    writer.writeHeader();
    std::u32string text;
    for (char32_t c = 0xF0000; text.size() < 65534; ++c) text += c;  // private use: composition leaves it alone
    writer.addPage(PageBitmap::filled(1, 1, 0, 0, 0), {region(unicode::fromUTF32(text), {0, 0, 1, 1})}, 0, 100, 100);
    EXPECT_EQ(writer.characters().size(), 65534u);
    uint64_t before = sink.offset();
    EXPECT_EQ(errorOf([&] {
                  writer.addPage(PageBitmap::filled(1, 1, 0, 0, 0), {region("A", {0, 0, 1, 1})}, 0, 100, 100);
              }),
              "不同搜尋字元過多，請拆分 PDF。");
    EXPECT_EQ(sink.offset(), before);
}

TEST(SearchablePDFWriter, RegionsWithoutAreaAreSkipped) {
    std::string pdf = writeToString({{region("zero", {0.1, 0.1, 0, 0.1}), region("flat", {0.1, 0.1, 0.1, 0}),
                                      region("ok", {0.1, 0.1, 0.2, 0.1})}});
    std::string content = object(pdf, 11);
    EXPECT_EQ(std::count(content.begin(), content.end(), '<'), 3) << content;  // "<<" and one Tj string
    EXPECT_EQ(content.find("inf"), std::string::npos);
    EXPECT_EQ(content.find("nan"), std::string::npos);
}

TEST(SearchablePDFWriter, PopplerReadsTheTextBackAtItsBoxes) {
    velvane::testsupport::TemporaryFolder folder;
    // Word boxes in points on a 600 × 800 page (origin top left).
    struct Word {
        std::string text;
        Rect points;
    } words[] = {{"Invoice", {72, 100, 70, 14}}, {"2024-01-02", {160, 100, 90, 14}}, {"total", {72, 400, 40, 10}}};
    std::vector<TextRegion> regions;
    for (const auto& w : words)
        regions.push_back(region(w.text, {w.points.x / 600, w.points.y / 800, w.points.width / 600, w.points.height / 800}));
    auto path = writeFile(folder / "words.pdf", {regions}, 600, 800);
    std::string report;
    EXPECT_TRUE(outputtest::qpdfCheckClean(path, &report)) << report;
    auto bbox = outputtest::runTool("pdftotext", {"-bbox", path, "-"});
    EXPECT_TRUE(bbox.err.empty()) << bbox.err;
    Regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    int found = 0;
    for (const auto& match : word.allMatches(bbox.out)) {
        auto m = [&](int group) { return *match.groupTexts[size_t(group)]; };
        for (const auto& w : words) {
            if (m(5) != w.text) continue;
            ++found;
            EXPECT_NEAR(std::stod(m(1)), w.points.x, 0.5) << w.text;
            EXPECT_NEAR(std::stod(m(3)), w.points.maxX(), 0.5) << w.text;
            EXPECT_NEAR(std::stod(m(4)), w.points.maxY(), 0.5) << w.text;
            EXPECT_GT(std::stod(m(4)) - std::stod(m(2)), 0) << w.text;
        }
    }
    EXPECT_EQ(found, 3) << bbox.out;
}

TEST(SearchablePDFWriter, CharacterTableSurvivesPopplerReadBack) {
    // What Poppler gives back for each kind of text; the layer is searched with these strings.
    struct Case {
        std::string written;
        std::string read;
    } cases[] = {
        {"王小明", "王小明"},
        {"Cafe\xCC\x81", "Caf\xC3\xA9"},                         // decomposed → composed
        {"\xF0\xA0\x80\x80\xE5\xAD\x97", "\xF0\xA0\x80\x80\xE5\xAD\x97"},  // U+20000 then 字
        {"\xEF\xBC\x88\xE7\x94\xB2\xEF\xBC\x89\xEF\xBC\x8C", "\xEF\xBC\x88\xE7\x94\xB2\xEF\xBC\x89\xEF\xBC\x8C"},
        {"aaaa", "aaaa"},
        // Squeezed glyphs overlap, and Poppler drops a letter that repeats on top of itself.
        {"squeezed-into-a-tiny-box", "squezd-into-atiny-box"},
    };
    velvane::testsupport::TemporaryFolder folder;
    std::vector<TextRegion> regions;
    double top = 0.05;
    for (const auto& c : cases) {
        double width = c.written == "squeezed-into-a-tiny-box" ? 0.02 : 0.4;  // a tiny Tz
        regions.push_back(region(c.written, {0.1, top, width, 0.03}));
        top += 0.1;
    }
    auto path = writeFile(folder / "table.pdf", {regions});
    std::string text = outputtest::pdftotext(path);
    for (const auto& c : cases) EXPECT_NE(text.find(c.read), std::string::npos) << c.written << " in " << text;
    EXPECT_TRUE(outputtest::runTool("pdffonts", {path}).out.find("OstrellOCR") != std::string::npos);
}
