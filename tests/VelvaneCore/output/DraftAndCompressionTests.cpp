#include <gtest/gtest.h>

#include "OutputTools.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/output/DraftReviewCopy.h"
#include "VelvaneCore/output/PDFCompression.h"
#include "VelvaneCore/output/PDFObjectWriter.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;
namespace fs = std::filesystem;

namespace {

fs::path writePNG(const fs::path& path, int width, int height) {
    writeBytes(path, ImageService::encode(PageBitmap::filled(width, height, 200, 220, 240), ImageType::png));
    return path;
}

}  // namespace

TEST(DraftReviewCopy, AcceptsPDFAndPicturesAndRefusesTheRest) {
    velvane::testsupport::TemporaryFolder folder;
    auto docx = folder / "memo.docx";
    writeBytes(docx, "not a document");
    EXPECT_EQ(errorOf([&] { DraftReviewCopy::exportDraft(docx, std::string(64, '0'), {}, {}); }),
              "原始文件已變動，請重新開啟並分析。");
    EXPECT_EQ(errorOf([&] { DraftReviewCopy::exportDraft(docx, FileDigest::sha256(docx), {}, {}); }),
              "待檢查草稿目前支援 PDF、JPG 與 PNG。");
    auto tiff = folder / "scan.tiff";
    writeBytes(tiff, "II*\0");
    EXPECT_EQ(errorOf([&] { DraftReviewCopy::exportDraft(tiff, FileDigest::sha256(tiff), {}, {}); }),
              "待檢查草稿目前支援 PDF、JPG 與 PNG。");

    auto png = writePNG(folder / "photo.png", 2000, 1000);
    auto fingerprint = FileDigest::sha256(png);
    EXPECT_EQ(errorOf([&] { DraftReviewCopy::exportDraft(png, fingerprint, {}, {0}); }), "沒有保留任何頁面。");
    EXPECT_EQ(errorOf([&] { DraftReviewCopy::exportDraft(png, fingerprint, {}, {1}); }),
              "移除頁碼無效，或沒有保留任何頁面。");
    auto first = DraftReviewCopy::exportDraft(png, fingerprint, {}, {});
    auto second = DraftReviewCopy::exportDraft(png, fingerprint, {}, {});
    EXPECT_EQ(first.filename(), "photo_待檢查草稿.pdf");
    EXPECT_EQ(second.filename(), "photo_待檢查草稿_2.pdf");
    auto document = PDFDocument::open(first);
    ASSERT_EQ(document.pageCount(), 1);
    auto size = PDFService::pageSize(*document.page(0));
    EXPECT_NEAR(size.width, 2000, 0.01);
    EXPECT_NEAR(size.height, 1111, 0.01);
    std::string report;
    EXPECT_TRUE(qpdfCheckClean(first, &report)) << report;

    writeBytes(folder / "upper.JPEG", ImageService::encode(PageBitmap::filled(300, 200, 9, 9, 9), ImageType::jpeg));
    EXPECT_EQ(DraftReviewCopy::exportDraft(folder / "upper.JPEG", FileDigest::sha256(folder / "upper.JPEG"), {}, {})
                  .filename(),
              "upper_待檢查草稿.pdf");
}

TEST(PDFCompression, SettingRange) {
    for (auto [dpi, quality] : std::vector<std::pair<int, int>>{{72, 20}, {300, 95}, {144, 75}})
        EXPECT_NO_THROW(PDFCompression(dpi, quality));
    for (auto [dpi, quality] : std::vector<std::pair<int, int>>{{71, 50}, {301, 50}, {144, 19}, {144, 96}})
        EXPECT_EQ(errorOf([&] { PDFCompression(dpi, quality); }), "解析度須在 72–300 DPI，JPEG 品質須在 20–95。");
    EXPECT_EQ(PDFCompression(144, 75).proof("ab", "cd"), "compressed-v1:ab:144:75:cd");
}

TEST(PDFCompression, FramesFollowResolutionLimitAndTurn) {
    struct Case {
        int dpi;
        double width, height;
        int64_t degrees;
        int pixelWidth, pixelHeight;
        double pageWidth, pageHeight;
    } cases[] = {
        {144, 612, 792, 0, 1224, 1584, 612, 792},
        {300, 612, 792, 0, 2550, 3300, 612, 792},
        {300, 1224, 1584, 0, 3091, 4000, 1224, 1584},  // longer side held at 4000
        {144, 612, 792, 90, 1584, 1224, 792, 612},
        {72, 612, 792, 180, 612, 792, 612, 792},
    };
    for (const auto& c : cases) {
        PDFCompression setting(c.dpi, 60);
        PDFPageArrangement::Item item{0, c.degrees, std::nullopt, std::nullopt};
        double rendered = setting.renderResolution();
        auto render = [&](int64_t) {
            return PagePicture{PageBitmap::filled(int(c.width * rendered / 72 / 4), int(c.height * rendered / 72 / 4),
                                                  255, 255, 255),
                               c.width, c.height};
        };
        auto frame = setting.encodePage(item, nullptr, {}, render);
        EXPECT_EQ(frame.pixelWidth, c.pixelWidth) << c.dpi << " " << c.width;
        EXPECT_EQ(frame.pixelHeight, c.pixelHeight) << c.dpi << " " << c.width;
        EXPECT_DOUBLE_EQ(frame.width, c.pageWidth);
        EXPECT_DOUBLE_EQ(frame.height, c.pageHeight);
        EXPECT_EQ(frame.jpeg.substr(0, 2), "\xFF\xD8");
    }
}

TEST(PDFCompression, PreviewSamplesAtMostFourPages) {
    struct Case {
        int64_t total, page;
        std::vector<int64_t> sample;
    } cases[] = {
        {1, 1, {0}}, {2, 2, {0, 1}}, {5, 3, {0, 2, 4}}, {10, 7, {0, 5, 6, 9}}, {10, 1, {0, 5, 9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFCompression::samplePositions(c.total, c.page), c.sample) << c.total << " " << c.page;
}

TEST(PDFCompression, PreviewEstimateAndItsRefusals) {
    PDFCompression setting(144, 60);
    // Page 2 is large enough for the 4000-pixel limit to lower its resolution.
    auto render = [](int64_t page) {
        double width = page == 1 ? 2448 : 612, height = page == 1 ? 3168 : 792;
        return PagePicture{PageBitmap::filled(int(width / 4), int(height / 4), 250, 250, 250), width, height};
    };
    auto plan = [](int64_t pages) {
        return FixedPagePlan(PDFPageArrangement::identity(std::string(64, 'a'), pages), {});
    };
    PDFCompression::Preview one = setting.estimate(plan(1), {}, render, 1);
    EXPECT_EQ(one.total, 1);
    EXPECT_EQ(one.sampled, 1);
    EXPECT_NEAR(one.effectiveDPI, 144, 0.01);
    EXPECT_EQ(one.jpeg.substr(0, 2), "\xFF\xD8");
    // One sampled page: the count is the whole document's size, page and file frame included.
    PDFCountingSink counted;
    {
        ImagePageWriter writer(counted);
        setting.encodePage({0, 0, std::nullopt, std::nullopt}, nullptr, {}, render).drawPage(writer);
        writer.finish();
    }
    EXPECT_EQ(one.estimatedBytes, int64_t(counted.offset()));

    PDFCompression::Preview large = setting.estimate(plan(3), {}, render, 2);
    EXPECT_EQ(large.sampled, 3);
    EXPECT_NEAR(large.effectiveDPI, 4000.0 / 3168 * 72, 0.05);
    for (int64_t page : {0, 4})
        EXPECT_EQ(errorOf([&] { setting.estimate(plan(3), {}, render, page); }), "輸出頁次須在 1 到 3 之間。");
}
