#include <gtest/gtest.h>

#include "../pages/PDFFixtures.h"
#include "OutputFixtures.h"
#include "OutputTools.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;
namespace fs = std::filesystem;

namespace {

// Solid bands: red below, blue above, each 30 points high with the image in its middle.
class SolidBands : public PageMarkingSource {
public:
    SolidBands(bool top, bool bottom) : top_(top), bottom_(bottom) {}
    std::optional<PageBand> top(int64_t page, int64_t pages, double width) const override {
        seen.push_back({page, pages});
        if (!top_) return std::nullopt;
        return PageBand{PageBitmap::filled(10, 2, 0, 0, 255), Rect{0, 10, width, 10}, 30};
    }
    std::optional<PageBand> bottom(int64_t, int64_t, double width) const override {
        if (!bottom_) return std::nullopt;
        return PageBand{PageBitmap::filled(10, 2, 255, 0, 0), Rect{0, 10, width, 10}, 30};
    }
    PageBitmap applyWatermark(PageBitmap picture, int64_t, int64_t, int64_t, double, double) const override {
        return picture;
    }
    mutable std::vector<std::pair<int64_t, int64_t>> seen;

private:
    bool top_, bottom_;
};

class Fixture {
public:
    Fixture() {
        source = folder / "合約.pdf";
        writeBytes(source, leakFixturePDF());
        fingerprint = FileDigest::sha256(source);
    }
    RedactedExportRequest request() const {
        RedactedExportRequest r;
        r.source = source;
        r.fingerprint = fingerprint;
        r.pageCount = 2;
        return r;
    }
    velvane::testsupport::TemporaryFolder folder;
    fs::path source;
    std::string fingerprint;
};

Mask maskOn(int64_t page, Rect bounds, bool enabled = true) {
    Mask m;
    m.id = UUID::random();
    m.page = page;
    m.bounds = bounds;
    m.enabled = enabled;
    return m;
}

// A 200 x 100 point picture: left half red, right half blue, top-left quarter green.
PagePicture marker(int64_t) {
    PageBitmap b = PageBitmap::filled(200, 100, 255, 0, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = b.row(y) + size_t(x) * 4;
            if (x >= 100) p[0] = 0, p[2] = 255;
            if (x < 50 && y < 25) p[0] = 0, p[1] = 255;
        }
    return {b, 200, 100};
}

pagetest::Pixel at(const PageBitmap& image, double fx, double fy) {
    return pagetest::pixelAt(image, int(fx * image.width), int(fy * image.height));
}
bool near(pagetest::Pixel p, int r, int g, int b) {
    return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40;
}

}  // namespace

TEST(RedactedPDFWriter, NothingMaskedLeavesThroughAnyImageOnlyCopy) {
    Fixture f;
    auto masks = masksOver(f.source, maskedStrings());
    ASSERT_GE(masks.size(), 4u);
    std::vector<fs::path> outputs;
    for (int variant = 0; variant < 4; ++variant) {
        auto r = f.request();
        r.masks = masks;
        if (variant == 1) r.compression = PDFCompression(144, 60);
        if (variant == 2) r.numbering = std::make_shared<SolidBands>(false, true);
        if (variant == 3) r.draft = true;
        outputs.push_back(RedactedPDFWriter::exportRedacted(r));
    }
    std::vector<std::string> names;
    for (const auto& o : outputs) names.push_back(o.filename());
    EXPECT_EQ(names, (std::vector<std::string>{"合約_去識別化.pdf", "合約_去識別化_壓縮.pdf", "合約_去識別化_卷證編號.pdf",
                                               "合約_待檢查草稿.pdf"}));
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.filename().string());
        std::string report;
        EXPECT_TRUE(qpdfCheckClean(output, &report)) << report;
        EXPECT_EQ(pdftotext(output).find_first_not_of(" \n\f"), std::string::npos);
        EXPECT_TRUE(pdffonts(output).empty());
        EXPECT_TRUE(leakedStrings(output, maskedStrings()).empty());
        EXPECT_TRUE(leakedStrings(output, {"Meeting", "Harbour"}).empty());  // not even unmasked text
    }
    // Before writing, every masked string is in the source.
    EXPECT_EQ(leakedStrings(f.source, maskedStrings()).size(), maskedStrings().size());

    std::string read = tesseractText(outputs[0], 0);
    for (const auto& word : unmaskedWords()) EXPECT_NE(read.find(word), std::string::npos) << word << " in " << read;
    for (const auto& s : maskedStrings()) EXPECT_EQ(read.find(s), std::string::npos) << s << " in " << read;
    for (const char* part : {"王小", "小明", "123456", "345-678", "example"})
        EXPECT_EQ(read.find(part), std::string::npos) << part;
}

TEST(RedactedPDFWriter, RefusalsWriteNothing) {
    Fixture f;
    writeBytes(f.folder / "taken.pdf", "x");
    auto before = f.folder.names();
    struct Case {
        const char* name;
        std::function<void(RedactedExportRequest&)> change;
        const char* message;
    } cases[] = {
        {"removed page = count", [](auto& r) { r.removedPages = {2}; }, "移除頁碼無效，或沒有保留任何頁面。"},
        {"removed negative", [](auto& r) { r.removedPages = {-1}; }, "移除頁碼無效，或沒有保留任何頁面。"},
        {"all removed", [](auto& r) { r.removedPages = {0, 1}; }, "沒有保留任何頁面。"},
        {"disabled mask off the pages", [](auto& r) { r.masks = {maskOn(2, {0, 0, 0.1, 0.1}, false)}; },
         "遮蔽範圍與文件不符。"},
        {"mask without area", [](auto& r) { r.masks = {maskOn(0, {0, 0, 0, 0.1})}; }, "遮蔽範圍與文件不符。"},
        {"mask not finite", [](auto& r) { r.masks = {maskOn(0, {NAN, 0, 0.1, 0.1})}; }, "遮蔽範圍與文件不符。"},
        {"numbering and compression",
         [](auto& r) {
             r.numbering = std::make_shared<SolidBands>(false, true);
             r.compression = PDFCompression(100, 50);
         },
         "請分別另存壓縮、卷證編號或頁面標示副本。"},
        {"markings and numbering",
         [](auto& r) {
             r.numbering = std::make_shared<SolidBands>(false, true);
             r.markings = std::make_shared<SolidBands>(true, false);
         },
         "請分別另存壓縮、卷證編號或頁面標示副本。"},
        {"png output", [&](auto& r) { r.output = f.folder / "out.png"; }, "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"source as output", [&](auto& r) { r.output = f.folder / "." / "合約.pdf"; },
         "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"existing output", [&](auto& r) { r.output = f.folder / "taken.pdf"; },
         "請選擇新的 PDF 檔名，不覆寫原檔或既有檔案。"},
        {"folder is a file", [&](auto& r) { r.output = f.folder / "taken.pdf" / "out.pdf"; },
         "無法寫入原檔所在資料夾，請將 PDF 移至可寫入的位置。"},
    };
    for (const auto& c : cases) {
        auto r = f.request();
        c.change(r);
        EXPECT_EQ(errorOf([&] { RedactedPDFWriter::exportRedacted(r); }), c.message) << c.name;
        EXPECT_EQ(f.folder.names(), before) << c.name;
    }
}

TEST(RedactedPDFWriter, FailuresAtEveryStageLeaveTheFolderAsItWas) {
    Fixture f;
    auto before = f.folder.names();
    std::stop_source cancelled;
    struct Case {
        const char* name;
        std::function<void(RedactedExportRequest&)> change;
        std::string message;
    } cases[] = {
        {"before-commit throws", [](auto& r) { r.beforeCommit = [] { throw RedactError("頁面安排或人工決定已變更，請重新匯出最新副本。"); }; },
         "頁面安排或人工決定已變更，請重新匯出最新副本。"},
        {"source rewritten while writing",
         [&](auto& r) {
             r.progress = [&](int64_t done, int64_t) {
                 if (done == 1) writeBytes(f.source, readBytes(f.source) + "\n%changed\n");
             };
         },
         "原始文件已變動，輸出已取消。"},
        {"cancelled after the first page",
         [&](auto& r) {
             r.stop = cancelled.get_token();
             r.progress = [&](int64_t, int64_t) { cancelled.request_stop(); };
         },
         "cancelled"},
        {"page source fails on page 2",
         [](auto& r) {
             r.pageSource = [](int64_t page) -> PagePicture {
                 if (page == 1) throw RedactError("無法讀取第 2 頁。");
                 return marker(page);
             };
         },
         "無法讀取第 2 頁。"},
        {"arrangement changed meanwhile",
         [&](auto& r) {
             r.arrangement = [&](const std::string& fp, int64_t count, const std::set<int64_t>& removed) {
                 return std::make_shared<FixedPagePlan>(PDFPageArrangement::identity(fp, count), removed, [] {
                     throw RedactError("頁面安排已變動，請重新匯出；尚未儲存副本。");
                 });
             };
         },
         "頁面安排已變動，請重新匯出；尚未儲存副本。"},
        {"target taken meanwhile",
         [&](auto& r) { r.beforeCommit = [&] { writeBytes(f.folder / "合約_去識別化.pdf", "planted"); }; },
         "other: "},
    };
    for (const auto& c : cases) {
        std::string original = readBytes(f.source);
        auto r = f.request();
        c.change(r);
        std::string error = errorOf([&] { RedactedPDFWriter::exportRedacted(r); });
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.name << ": " << error;
        writeBytes(f.source, original);
        fs::remove(f.folder / "合約_去識別化.pdf");
        EXPECT_EQ(f.folder.names(), before) << c.name;
    }
    EXPECT_EQ(readBytes(f.folder / "合約_去識別化.pdf"), "");
}

TEST(RedactedPDFWriter, NamesCountOnAndNeverReplace) {
    Fixture f;
    writeBytes(f.folder / "合約_去識別化.pdf", "mine");
    auto first = RedactedPDFWriter::exportRedacted(f.request());
    auto second = RedactedPDFWriter::exportRedacted(f.request());
    EXPECT_EQ(first.filename(), "合約_去識別化_2.pdf");
    EXPECT_EQ(second.filename(), "合約_去識別化_3.pdf");
    EXPECT_EQ(readBytes(f.folder / "合約_去識別化.pdf"), "mine");
    auto r = f.request();
    r.draft = true;
    r.markings = std::make_shared<SolidBands>(true, true);
    EXPECT_EQ(RedactedPDFWriter::exportRedacted(r).filename(), "合約_待檢查草稿.pdf");
    r = f.request();
    r.output = f.folder / "chosen.PDF";
    EXPECT_EQ(RedactedPDFWriter::exportRedacted(r), f.folder / "chosen.PDF");
    for (const auto& name : f.folder.names()) EXPECT_NE(name.rfind(".velvane-", 0), 0u) << name;
}

TEST(RedactedPDFWriter, TurnedPagesAndBandsKeepThePictureWhole) {
    Fixture f;
    auto r = f.request();
    r.pageSource = marker;
    r.arrangement = [](const std::string& fp, int64_t count, const std::set<int64_t>& removed) {
        auto plan = PDFPageArrangement::identity(fp, count);
        plan.pages[0].clockwiseDegrees = 90;
        plan.pages[1].clockwiseDegrees = 180;
        return std::make_shared<FixedPagePlan>(plan, removed);
    };
    auto bands = std::make_shared<SolidBands>(true, true);
    r.markings = bands;
    std::vector<std::pair<int64_t, int64_t>> progress;
    r.progress = [&](int64_t done, int64_t total) { progress.push_back({done, total}); };
    r.progressOffset = 3;
    r.progressTotal = 9;
    auto output = RedactedPDFWriter::exportRedacted(r);
    EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{4, 9}, {5, 9}}));
    EXPECT_EQ(bands->seen, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}}));

    PDFDocument document = PDFDocument::open(output);
    ASSERT_EQ(document.pageCount(), 2);
    auto size = PDFService::pageSize(*document.page(0));
    EXPECT_NEAR(size.width, 100, 0.01);
    EXPECT_NEAR(size.height, 200 + 60, 0.01);
    auto page = PDFService::renderPageImage(*document.page(0), 72);
    // Bands: blue line in the top band, red in the bottom one; the picture between them,
    // turned clockwise: green corner top right, red half above the blue one.
    EXPECT_TRUE(near(at(page, 0.5, 15.0 / 260), 0, 0, 255));
    EXPECT_TRUE(near(at(page, 0.5, 245.0 / 260), 255, 0, 0));
    EXPECT_TRUE(near(at(page, 0.5, 2.0 / 260), 255, 255, 255));
    EXPECT_TRUE(near(at(page, 0.9, 35.0 / 260), 0, 255, 0));
    EXPECT_TRUE(near(at(page, 0.2, 100.0 / 260), 255, 0, 0));
    EXPECT_TRUE(near(at(page, 0.2, 200.0 / 260), 0, 0, 255));
    auto upsideDown = PDFService::renderPageImage(*document.page(1), 72);
    EXPECT_EQ(upsideDown.width, 200);
    EXPECT_TRUE(near(at(upsideDown, 0.9, 120.0 / 160), 0, 255, 0));  // green corner bottom right
    EXPECT_TRUE(near(at(upsideDown, 0.1, 40.0 / 160), 0, 0, 255));
}
