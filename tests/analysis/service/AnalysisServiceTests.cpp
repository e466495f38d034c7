// The analysis service's own rules: configuration text, windows and batches, page warnings,
// mask merging, and runs with a stub recogniser in process.
#include <gtest/gtest.h>

#include <fstream>

#include "ScannedDocument.h"
#include "StubRecognizer.h"
#include "TextLayerPDF.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/text-documents/TextGeometry.h"
#include "analysis/service/AnalysisService.h"
#include "analysis/service/PageReading.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using core::PIIKind;
namespace fs = std::filesystem;

namespace {

core::TextRegion regionOf(const std::string& text, const std::string& id = "r", float confidence = 0.95f,
                          bool estimated = false) {
    core::TextRegion region;
    region.id = id;
    region.text = text;
    region.bounds = core::Rect{0.1, 0.1, 0.5, 0.05};
    region.confidence = confidence;
    region.estimated = estimated;
    return region;
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(AnalysisConfiguration, JoinsTheSixFieldsAndTheLanguageOfOtherRecognition) {
    using core::ModelTier;
    using core::OCRChoice;
    using core::AuditMode;
    EXPECT_EQ(ai::AnalysisService::configuration(ModelTier::balanced, OCRChoice::paddle, AuditMode::standard,
                                                 {PIIKind::phone, PIIKind::name}, {0, 12}, std::nullopt),
              "review-v2|balanced|paddle|standard|name,phone|0..<12");
    EXPECT_EQ(ai::AnalysisService::configuration(ModelTier::compact, OCRChoice::vision, AuditMode::rules,
                                                 {PIIKind::nationalID, PIIKind::address, PIIKind::birthDate}, {2, 5},
                                                 core::VisionLanguage::english),
              "review-v2|compact|vision|rules|address,birthDate,nationalID|2..<5|en-US");
    EXPECT_EQ(ai::AnalysisService::configuration(ModelTier::quality, OCRChoice::vision, AuditMode::enhanced,
                                                 {PIIKind::email}, {0, 1}, core::VisionLanguage::japanese),
              "review-v2|quality|vision|enhanced|email|0..<1|ja-JP");
}

TEST(TextWindows, CutsOverlappingWindowsOfGraphemes) {
    struct Case {
        int characters;
        std::vector<std::pair<std::string, int>> windows;  // id suffix, length
    };
    const std::vector<Case> cases{
        {0, {}},
        {536, {{"-0", 536}}},
        {537, {{"-0", 537}, {"-536", 1}}},
        {600, {{"-0", 600}, {"-536", 64}}},
        {1200, {{"-0", 600}, {"-536", 600}, {"-1072", 128}}},
    };
    for (const Case& c : cases) {
        // "é" as e + combining accent: one grapheme, two UTF-16 units.
        const auto windows = ai::textWindows({regionOf(repeated("e\u0301", c.characters))});
        ASSERT_EQ(windows.size(), c.windows.size()) << c.characters;
        for (size_t i = 0; i < windows.size(); ++i) {
            EXPECT_EQ(windows[i].id, "r" + c.windows[i].first);
            EXPECT_EQ(windows[i].text, repeated("e\u0301", c.windows[i].second));
        }
    }
}

TEST(ModelBatches, CloseAtTwelveWindowsOrTwelveHundredCharacters) {
    auto windowsOf = [](std::vector<int> lengths) {
        std::vector<core::TextRegion> windows;
        for (int length : lengths) windows.push_back(regionOf(repeated("字", length)));
        return windows;
    };
    auto sizes = [](const std::vector<std::vector<core::TextRegion>>& batches) {
        std::vector<size_t> counts;
        for (const auto& batch : batches) counts.push_back(batch.size());
        return counts;
    };
    EXPECT_EQ(sizes(ai::modelBatches(windowsOf(std::vector<int>(13, 10)))), (std::vector<size_t>{12, 1}));
    EXPECT_EQ(sizes(ai::modelBatches(windowsOf({600, 600, 1}))), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(sizes(ai::modelBatches(windowsOf({700, 501}))), (std::vector<size_t>{1, 1}));
    EXPECT_TRUE(ai::modelBatches({}).empty());
}

TEST(PageWarning, FollowsTheFixedRulesInOrder) {
    const std::string empty = "這一頁沒有辨識到文字，請對照原頁檢查並補框。";
    const std::string low = "部分文字辨識信心偏低，請仔細檢查並補框。";
    const std::string estimated = "掃描文字使用 OCR 字元定位，請放大核對個資邊界與保留的上下文。";
    const std::string layer = "直接讀取 PDF 文字層，未辨識圖片、印章與註解文字；請逐頁核對。";
    struct Case {
        std::vector<core::TextRegion> regions;
        bool textLayer;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases{
        {{}, false, empty},
        {{}, true, layer},
        {{regionOf("a", "a", 0.95f), regionOf("b", "b", 0.8f)}, false, std::nullopt},
        {{regionOf("a", "a", 0.7999f)}, false, low},
        {{regionOf("a", "a", 0.5f), regionOf("b", "b", 0.9f, true)}, false, estimated},
        {{regionOf("a", "a", 0.5f, true)}, true, layer},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ai::pageWarning(cases[i].regions, cases[i].textLayer), cases[i].warning) << i;
}

core::Mask maskOf(int64_t page, std::optional<PIIKind> kind, core::Rect bounds, std::string reason, double padding) {
    core::Mask mask;
    mask.id = core::UUID::random();
    mask.page = page;
    mask.kind = kind;
    mask.bounds = bounds;
    mask.reason = std::move(reason);
    mask.padding = padding;
    mask.enabled = false;
    return mask;
}

TEST(MaskMerge, FoldsSameLocationAndKindKeepingFirstPlace) {
    const core::Rect box{0.1, 0.2, 0.3, 0.04};
    const std::vector<core::Mask> masks{
        maskOf(0, PIIKind::phone, box, "a", 1),
        maskOf(0, PIIKind::email, box, "x", 1),        // another kind
        maskOf(0, std::nullopt, box, "y", 1),          // no kind
        maskOf(1, PIIKind::phone, box, "z", 1),        // another page
        maskOf(0, PIIKind::phone, box, "b", 2),        // duplicate
        maskOf(0, PIIKind::phone, core::Rect{0.1, 0.2, 0.3, 0.0400001}, "w", 1),
        maskOf(0, PIIKind::phone, box, "b", 3),        // contained in the merged reason
    };
    const auto merged = ai::mergeDuplicateMasks(masks);
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].reason, "a；b");
    EXPECT_EQ(merged[0].padding, 2);
    EXPECT_TRUE(merged[0].enabled);
    EXPECT_NE(merged[0].id, masks[0].id);
    EXPECT_NE(merged[0].id, masks[4].id);
    EXPECT_EQ(merged[1].reason, "x");
    EXPECT_EQ(merged[2].reason, "y");
    EXPECT_EQ(merged[3].reason, "z");
    EXPECT_EQ(merged[4].reason, "w");
}

TEST(SplitRetryNotice, NamesPageGroupAndSegments) {
    EXPECT_EQ(ai::splitRetryMessage(0, 3, 1, 4, 6), "第 1／3 頁，第 2／4 組：6 個區段校正未通過，正在分小批重試…");
}

// ---- Runs in process with the stub recogniser.

class ServiceRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
        pdf = folder / "doc.pdf";
        std::vector<tools::ScannedPage> pages(3, tools::ScannedPage{{{"頁", ""}}});
        tools::writeScannedPDF(pdf, pages);
        seams.ocrEngines = [this](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
    }
    void TearDown() override { ::unsetenv("VELVANE_DATA_DIR"); }

    ai::AnalysisResult analyze(ai::AnalysisService& service, std::optional<ai::PageRange> pages = std::nullopt,
                               std::set<PIIKind> kinds = {PIIKind::phone, PIIKind::nationalID},
                               std::stop_token stop = {}) {
        return service.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, kinds, core::AuditMode::rules,
                               pages, std::nullopt, nullptr, true,
                               [this](const std::string& message, double) { messages.push_back(message); }, stop);
    }

    testsupport::TemporaryFolder folder;
    fs::path pdf;
    std::shared_ptr<analysistest::StubRecognizer> engine = std::make_shared<analysistest::StubRecognizer>();
    ai::AnalysisSeams seams;
    std::vector<std::string> messages;
};

TEST_F(ServiceRunTest, RefusesEmptyKindsAndRangesOutsideTheDocument) {
    ai::AnalysisService service(std::nullopt, seams);
    EXPECT_EQ(testsupport::thrownMessage([&] { analyze(service, std::nullopt, {}); }), "請至少選擇一種遮蔽對象。");
    for (ai::PageRange range : {ai::PageRange{1, 1}, ai::PageRange{-1, 2}, ai::PageRange{0, 4}})
        EXPECT_EQ(testsupport::thrownMessage([&] { analyze(service, range); }), "分析頁碼超出範圍。");
    EXPECT_EQ(engine->calls, 0);
}

TEST_F(ServiceRunTest, ImageUnderNativeIsRefused) {
    const fs::path image = folder / "page.png";
    {
        std::ofstream out(image, std::ios::binary);
        out << core::ImageService::encode(core::PageBitmap::filled(40, 30, 255, 255, 255), core::ImageType::png);
    }
    ai::AnalysisService service(std::nullopt, seams);
    EXPECT_EQ(testsupport::thrownMessage([&] {
                  service.analyze(image, core::ModelTier::compact, core::OCRChoice::native, {PIIKind::phone},
                                  core::AuditMode::rules, std::nullopt, std::nullopt, nullptr, true, {});
              }),
              "圖片沒有 PDF 文字層，請選擇 PaddleOCR 或 Tesseract。");
    const auto result = service.analyze(image, core::ModelTier::compact, core::OCRChoice::paddle, {PIIKind::phone},
                                        core::AuditMode::rules, std::nullopt, std::nullopt, nullptr, true, {});
    EXPECT_EQ(result.pageCount, 1);
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{0}));
    EXPECT_EQ(result.masks.size(), 1u);
}

TEST_F(ServiceRunTest, UnreadableJobRecordEndsTheRunBeforeAnythingIsWritten) {
    const fs::path record = core::DocumentJobStore().jobPath(core::FileDigest::sha256(pdf));
    fs::create_directories(record.parent_path());
    const std::string damaged = "{\"namespace\": \"KEEPME00\", \"key\": [";
    std::ofstream(record, std::ios::binary) << damaged;
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    ai::AnalysisService service(std::nullopt, seams);
    EXPECT_THROW(service.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, {PIIKind::phone},
                                 core::AuditMode::rules, std::nullopt, core::AppSettings{}, nullptr, true, {}),
                 std::exception);
    std::ifstream in(record, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
    EXPECT_EQ(engine->calls, 0);
    const fs::path progress = folder / "data" / "Progress";
    EXPECT_TRUE(!fs::exists(progress) || fs::is_empty(progress));
}

TEST_F(ServiceRunTest, RangeResultCountsTheWholeDocumentAndOnlyTheRangeIsRead) {
    ai::AnalysisService service(std::nullopt, seams);
    EXPECT_FALSE(service.canResume());
    const auto result = analyze(service, ai::PageRange{1, 3});
    EXPECT_EQ(result.pageCount, 3);
    EXPECT_EQ(result.analyzedPages, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(result.checkpointKey.configuration, "review-v2|compact|paddle|rules|nationalID,phone|1..<3");
    EXPECT_EQ(result.masks.size(), 4u);
    EXPECT_FALSE(service.checkpoint().has_value());
    EXPECT_EQ(messages.back(), "2 頁辨識完成，整理跨頁個資清單…");
}

TEST_F(ServiceRunTest, CancelledRunKeepsItsCheckpointAndResumes) {
    ai::AnalysisService service(std::nullopt, seams);
    std::stop_source stopper;
    auto counting = std::make_shared<analysistest::StubRecognizer>();
    seams.ocrEngines = [&](core::OCRChoice, core::ModelTier, core::VisionLanguage) -> std::shared_ptr<core::OCREngine> {
        return counting;
    };
    ai::AnalysisService cancelling(std::nullopt, seams);
    auto progress = [&](const std::string& message, double) {
        if (message.rfind("第 2／3 頁：讀取文字", 0) == 0) stopper.request_stop();
    };
    EXPECT_THROW(cancelling.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, {PIIKind::phone},
                                    core::AuditMode::rules, std::nullopt, std::nullopt, nullptr, true, progress,
                                    stopper.get_token()),
                 core::OperationCancelled);
    EXPECT_TRUE(cancelling.canResume());
    EXPECT_EQ(cancelling.checkpoint()->nextPage(), 1);
    cancelling.discardCheckpoint();
    EXPECT_FALSE(cancelling.canResume());

    EXPECT_EQ(counting->pagesRead.count(0), 1u);
    // The resumed run reads only pages 2 and 3 (pages read ahead of the cancel are not kept).
    counting = std::make_shared<analysistest::StubRecognizer>();
    const auto result = cancelling.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, {PIIKind::phone},
                                           core::AuditMode::rules, std::nullopt, std::nullopt, nullptr, true,
                                           [](const std::string&, double) {});
    EXPECT_EQ(counting->pagesRead, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(counting->calls, 2);
    EXPECT_EQ(result.masks.size(), 3u);
}

}  // namespace

namespace {

TEST(PageGlyphs, RecognisedLinesTakeTheTextLayersCharacterBoxes) {
    testsupport::TemporaryFolder folder;
    const fs::path pdf = folder / "text.pdf";
    analysistest::writeTextPDF(pdf, 1);
    core::PDFDocument document = core::PDFDocument::open(pdf);
    const auto lines = analysistest::stubLines(0);
    std::vector<core::TextRegion> regions{analysistest::stubRegion(0, 1, lines[1], true),
                                          analysistest::stubRegion(0, 2, "這行不在頁面上", true),
                                          analysistest::stubRegion(0, 0, lines[1], true)};
    const auto placed = core::TextGeometry::attachingPageGlyphs(regions, *document.page(0));
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_FALSE(placed[0].estimated);
    EXPECT_NE(placed[0].glyphs, regions[0].glyphs);
    EXPECT_EQ(placed[0].glyphs.size(), regions[0].glyphs.size());
    for (const auto& glyph : placed[0].glyphs) {
        EXPECT_GT(glyph.bounds.y, regions[0].bounds.y);
        EXPECT_LT(glyph.bounds.maxY(), regions[0].bounds.maxY() + 0.01);
    }
    EXPECT_EQ(placed[1], regions[1]);  // text not on the page
    EXPECT_EQ(placed[2], regions[2]);  // on the page, but not where the region is
}

}  // namespace
