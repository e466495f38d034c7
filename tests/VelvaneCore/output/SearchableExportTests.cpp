#include <gtest/gtest.h>


#include "../pages/PDFFixtures.h"
#include "OutputFixtures.h"
#include "OutputTools.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/PDFSearchable.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/VisionOCR.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;
namespace fs = std::filesystem;

namespace {

// Returns the regions a function gives for the page it is asked about.
class FakeEngine : public OCREngine {
public:
    explicit FakeEngine(std::function<std::vector<TextRegion>(int64_t)> regions) : regions_(std::move(regions)) {}
    std::string name() const override { return "fake"; }
    std::vector<TextRegion> recognize(const PageBitmap&, int64_t page, std::stop_token) override {
        asked.push_back(page);
        return regions_(page);
    }
    std::vector<int64_t> asked;

private:
    std::function<std::vector<TextRegion>(int64_t)> regions_;
};

TextRegion region(int64_t page, std::string text, Rect bounds) {
    TextRegion r;
    r.page = page;
    r.text = std::move(text);
    r.bounds = bounds;
    return r;
}

Mask maskOn(int64_t page, Rect bounds, std::optional<PIIKind> kind = std::nullopt, double padding = 0) {
    Mask m;
    m.id = UUID::random();
    m.page = page;
    m.bounds = bounds;
    m.kind = kind;
    m.padding = padding;
    return m;
}

std::string longText(size_t units) { return "a" + std::string(units - 1, ' '); }

class Fixture {
public:
    Fixture() {
        source = folder / "報告.pdf";
        writeBytes(source, leakFixturePDF());
        fingerprint = FileDigest::sha256(source);
    }
    PDFSearchable::Request request(std::shared_ptr<OCREngine> engine, bool redacted = false) const {
        PDFSearchable::Request r;
        r.source = source;
        r.fingerprint = fingerprint;
        r.layer.ocr = std::move(engine);
        r.redacted = redacted;
        return r;
    }
    velvane::testsupport::TemporaryFolder folder;
    fs::path source;
    std::string fingerprint;
};

// Every text line of the source page as a region: the engine "reads" masked lines too.
std::vector<TextRegion> sourceLines(const fs::path& pdf, int64_t page) {
    PDFDocument document = PDFDocument::open(pdf);
    return NativePDFText::regions(*document.page(int(page)), page);
}

}  // namespace

TEST(PDFSearchable, RedactedLayerHoldsNoMaskedText) {
    Fixture f;
    auto engine = std::make_shared<FakeEngine>([&](int64_t page) { return sourceLines(f.source, page); });
    auto r = f.request(engine, true);
    r.masks = masksOver(f.source, maskedStrings());
    auto result = PDFSearchable::exportSearchable(r);
    EXPECT_EQ(result.output.filename(), "報告_去識別化_可搜尋.pdf");
    EXPECT_EQ(result.pageCount, 2);
    EXPECT_GE(result.omittedRegions, 4);
    std::string text = pdftotext(result.output);
    for (const auto& word : unmaskedWords()) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    for (const auto& s : maskedStrings()) EXPECT_EQ(text.find(s), std::string::npos) << s;
    EXPECT_TRUE(leakedStrings(result.output, maskedStrings()).empty());
    std::string report;
    EXPECT_TRUE(qpdfCheckClean(result.output, &report)) << report;
    EXPECT_EQ(f.folder.names(), (std::vector<std::string>{"報告.pdf", "報告_去識別化_可搜尋.pdf"}));
}

TEST(PDFSearchable, OriginalFormReadsBackWithTesseract) {
    Fixture f;
    auto result = PDFSearchable::exportSearchable(f.request(std::make_shared<velvane::ai::VisionOCR>()));
    EXPECT_EQ(result.output.filename(), "報告_原文_可搜尋.pdf");
    EXPECT_TRUE(result.pagesWithoutText.empty());
    std::string text = pdftotext(result.output);
    for (const char* expected : {"Meeting", "Harbour", "A123456789", "0912-345-678", "王小明", "Budget"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
}

TEST(PDFSearchable, CJKCharactersSitOnTheirSourceGlyphs) {
    Fixture f;
    auto lines = sourceLines(f.source, 0);
    auto cjk = std::find_if(lines.begin(), lines.end(), [](const TextRegion& r) { return r.text.find("王") != std::string::npos; });
    ASSERT_NE(cjk, lines.end());
    // The line 聯絡人 王小明 as two regions of equal-width glyphs: each word's own box.
    PDFDocument document = PDFDocument::open(f.source);
    PDFPageText page = PDFPageText::read(*document.page(0));
    std::vector<TextRegion> words;
    std::vector<Rect> glyphs;
    for (std::string word : {"聯絡人", "王小明"}) {
        size_t at = page.text.find(word);
        TextRange range{unicode::utf16OffsetOfByte(page.text, at), unicode::utf16Length(word)};
        words.push_back(region(0, word, *page.normalizedBounds(range)));
        for (int64_t k = 0; k < range.length; ++k) glyphs.push_back(*page.normalizedBounds({range.location + k, 1}));
    }
    auto engine = std::make_shared<FakeEngine>([&](int64_t p) { return p == 0 ? words : std::vector<TextRegion>{}; });
    auto result = PDFSearchable::exportSearchable(f.request(engine));
    PDFDocument written = PDFDocument::open(result.output);
    PDFPageText back = PDFPageText::read(*written.page(0));
    std::u32string scalars = unicode::toUTF32(back.text);
    ASSERT_EQ(back.characterBoxes.size(), scalars.size());
    std::vector<Rect> read;
    for (size_t k = 0; k < scalars.size(); ++k)
        if (!unicode::isWhiteSpace(scalars[k])) read.push_back(back.characterBoxes[k]);
    ASSERT_EQ(read.size(), glyphs.size()) << back.text;
    for (size_t k = 0; k < read.size(); ++k) {
        double cx = (read[k].x + read[k].width / 2) / back.pageWidth, cy = (read[k].y + read[k].height / 2) / back.pageHeight;
        EXPECT_GE(cx, glyphs[k].x) << k;
        EXPECT_LE(cx, glyphs[k].maxX()) << k;
        EXPECT_GE(cy, glyphs[k].y - 0.002) << k;
        EXPECT_LE(cy, glyphs[k].maxY() + 0.002) << k;
    }
}

TEST(PDFSearchable, RegionRules) {
    Fixture f;
    const Rect protectedBox{0.5, 0.5, 0.1, 0.05};
    struct Case {
        const char* name;
        std::vector<TextRegion> regions;  // page 0; page 1 gets none
        std::string error;
        int64_t omitted;
        std::vector<int64_t> withoutText;
    } cases[] = {
        {"kept", {region(0, "Hello\tthere\nfriend", {0.1, 0.1, 0.3, 0.02})}, "", 0, {2}},
        {"touching the protected area", {region(0, "near", {0.58, 0.54, 0.1, 0.02})}, "", 1, {1, 2}},
        {"white space on the mask", {region(0, "  ", {0.52, 0.52, 0.02, 0.02})}, "", 1, {1, 2}},
        {"white space elsewhere", {region(0, " \n", {0.1, 0.1, 0.1, 0.02})}, "", 0, {1, 2}},
        {"bell", {region(0, "a\x07" "b", {0.1, 0.1, 0.1, 0.02})}, "OCR 文字或座標無效，未儲存可搜尋 PDF。", 0, {}},
        {"format character", {region(0, "a\xE2\x80\x8B" "b", {0.1, 0.1, 0.1, 0.02})}, "OCR 文字或座標無效，未儲存可搜尋 PDF。", 0, {}},
        {"wrong page", {region(1, "x", {0.1, 0.1, 0.1, 0.02})}, "OCR 文字或座標無效，未儲存可搜尋 PDF。", 0, {}},
        {"no area", {region(0, "x", {0.1, 0.1, 0, 0.02})}, "OCR 文字或座標無效，未儲存可搜尋 PDF。", 0, {}},
        // Spaces keep the long lines cheap to read back: Poppler drops a glyph drawn over the same
        // character, and long lines of visible characters overlap.
        {"100000 units", {region(0, longText(100000), {0.1, 0.1, 0.8, 0.002})}, "", 0, {2}},
        {"100001 units", {region(0, longText(100001), {0.1, 0.1, 0.8, 0.002})}, "OCR 文字或座標無效，未儲存可搜尋 PDF。", 0, {}},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<FakeEngine>([&](int64_t page) { return page == 0 ? c.regions : std::vector<TextRegion>{}; });
        auto r = f.request(engine, true);
        r.masks = {maskOn(0, protectedBox, PIIKind::name, -1), maskOn(1, {0.1, 0.1, 0.2, 0.2})};
        r.masks.back().enabled = false;
        SearchablePDFResult result;
        std::string error = errorOf([&] { result = PDFSearchable::exportSearchable(r); });
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(result.omittedRegions, c.omitted) << c.name;
        if (error.empty()) {
            EXPECT_EQ(result.pagesWithoutText, c.withoutText) << c.name;
            fs::remove(result.output);
        }
        EXPECT_EQ(f.folder.names(), std::vector<std::string>{"報告.pdf"}) << c.name;
    }
}

TEST(PDFSearchable, RefusalsAndFailuresLeaveNothing) {
    Fixture f;
    writeBytes(f.folder / "taken.pdf", "x");
    fs::create_symlink(f.source, f.folder / "link.pdf");
    auto before = f.folder.names();
    auto none = std::make_shared<FakeEngine>([](int64_t) { return std::vector<TextRegion>{}; });
    struct Case {
        const char* name;
        std::function<void(PDFSearchable::Request&)> change;
        std::string message;
    } cases[] = {
        {"changed source", [](auto& r) { r.fingerprint = std::string(64, 'a'); }, "請重新開啟未變動的 PDF 原檔。"},
        {"removed = page count", [](auto& r) { r.removedPages = {2}; }, "頁碼或遮蔽座標無效，未建立可搜尋 PDF。"},
        {"mask on page n", [](auto& r) { r.masks = {maskOn(2, {0, 0, 0.1, 0.1})}; }, "頁碼或遮蔽座標無效，未建立可搜尋 PDF。"},
        {"hand-drawn padding -1", [](auto& r) { r.masks = {maskOn(0, {0, 0, 0.1, 0.1}, std::nullopt, -1)}; },
         "頁碼或遮蔽座標無效，未建立可搜尋 PDF。"},
        {"source as output", [&](auto& r) { r.output = f.source; }, "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"source through a link", [&](auto& r) { r.output = f.folder / "link.pdf"; }, "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"existing", [&](auto& r) { r.output = f.folder / "taken.pdf"; }, "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"before-commit throws", [](auto& r) { r.beforeCommit = [] { throw RedactError("匯出前檢查失敗。"); }; }, "匯出前檢查失敗。"},
        {"source written meanwhile",
         [&](auto& r) {
             r.progress = [&](int64_t done, int64_t) {
                 if (done == 1) writeBytes(f.source, readBytes(f.source) + "%x\n");
             };
         },
         "原始文件已變動，輸出已取消。"},
        {"arrangement changed", [](auto& r) {
             r.redacted = true;
             r.arrangement = [](const std::string& fp, int64_t n, const std::set<int64_t>& removed) {
                 return std::make_shared<FixedPagePlan>(PDFPageArrangement::identity(fp, n), removed,
                                                        [] { throw RedactError("頁面安排已變動，請重新匯出；尚未儲存副本。"); });
             };
         }, "頁面安排已變動，請重新匯出；尚未儲存副本。"},
    };
    for (const auto& c : cases) {
        std::string original = readBytes(f.source);
        auto r = f.request(none);
        c.change(r);
        EXPECT_EQ(errorOf([&] { PDFSearchable::exportSearchable(r); }), c.message) << c.name;
        writeBytes(f.source, original);
        EXPECT_EQ(f.folder.names(), before) << c.name;
    }
}

TEST(PDFSearchable, NamesProgressAndResultForm) {
    Fixture f;
    auto none = std::make_shared<FakeEngine>([](int64_t) { return std::vector<TextRegion>{}; });
    writeBytes(f.folder / "報告_原文_可搜尋.pdf", "taken");
    auto r = f.request(none);
    std::vector<std::pair<int64_t, int64_t>> calls;
    r.progress = [&](int64_t done, int64_t total) { calls.push_back({done, total}); };
    r.progressOffset = 10;
    r.progressTotal = 30;
    auto result = PDFSearchable::exportSearchable(r);
    EXPECT_EQ(result.output.filename(), "報告_原文_可搜尋_2.pdf");
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{10, 30}, {11, 30}, {11, 30}, {12, 30}}));
    EXPECT_EQ(result.pagesWithoutText, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(none->asked, (std::vector<int64_t>{0, 1}));

    r = f.request(none, true);
    r.output = f.folder / "chosen.PDF";
    r.removedPages = {0};
    auto chosen = PDFSearchable::exportSearchable(r);
    EXPECT_EQ(chosen.pageCount, 1);
    EXPECT_EQ(chosen.pagesWithoutText, std::vector<int64_t>{2});

    auto encoded = result.toJSON();
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(SearchablePDFResult::fromJSON(encoded), result);
    encoded.erase("pageCount");
    EXPECT_ANY_THROW(SearchablePDFResult::fromJSON(encoded));
}

TEST(PDFSearchable, PageTextLayerFollowsTheSourceLines) {
    velvane::testsupport::TemporaryFolder folder;
    auto source = folder / "排版.pdf";
    writeBytes(source, pagetest::cairoTextPDF({{{72, 100, "Quarterly report"}, {72, 140, "第二行 文字"}}, {{72, 100, " "}}}));
    PDFSearchable::Request r;
    r.source = source;
    r.fingerprint = FileDigest::sha256(source);
    r.layer = PDFSearchable::Layer::officeLayout();
    auto result = PDFSearchable::exportSearchable(r);
    EXPECT_EQ(result.pagesWithoutText, std::vector<int64_t>{2});
    std::string text = pdftotext(result.output);
    EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;
    EXPECT_NE(text.find("第二行"), std::string::npos) << text;
}
