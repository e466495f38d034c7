#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TextPageRenderer.h"
#include "tests/support/TestFolder.h"
#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/updates/ModelCatalog.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/ocr/LocalOCRPreparation.h"
#include "analysis/ocr/PaddleOCR.h"
#include "analysis/ocr/VisionOCR.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kLines{
    "醫療機構應依病人之請求，提供病歷複製本",
    "原告所提出之證據不足以證明被告有侵權行為",
    "Contract 2024-0815 signed in Taipei City",
    "市政府將於下個月起實施新的交通管制措施",
    "Phone 02-2345-6789, Room 1203",
    "證人於法庭上陳述，案發當晚曾在現場附近",
};

fs::path modelsFolder() { return core::BundleResources::directory().parent_path() / "Models"; }

class RenderedPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools::PageLayout layout;
        layout.fontPoints = 14;
        layout.lineSpacing = 2.0;
        page_ = new tools::RenderedPage(tools::renderTextPage(kLines, layout));
    }
    static void TearDownTestSuite() {
        delete page_;
        page_ = nullptr;
    }

    // Character accuracy over the whole page, and every glyph inside its region and on one
    // rendered line.
    static void checkRecognition(const std::vector<core::TextRegion>& regions) {
        std::string got, want;
        for (const auto& r : regions) got += r.text;
        for (const auto& l : kLines) want += l;
        const double accuracy = tools::characterAccuracy(got, want);
        EXPECT_GE(accuracy, 0.95) << got;
        const double W = page_->bitmap.width, H = page_->bitmap.height;
        size_t glyphs = 0;
        for (const auto& r : regions) {
            EXPECT_TRUE(r.estimated);
            for (const auto& g : r.glyphs) {
                ++glyphs;
                auto piece = core::unicode::substringUTF16(r.text, g.range);
                ASSERT_TRUE(piece.has_value());
                EXPECT_FALSE(core::unicode::trimmed(*piece).empty());
                const double slack = 2.0;  // pixels
                EXPECT_GE(g.bounds.x * W, r.bounds.x * W - slack) << r.text;
                EXPECT_LE(g.bounds.maxX() * W, r.bounds.maxX() * W + slack) << r.text;
                EXPECT_GE(g.bounds.y * H, r.bounds.y * H - slack) << r.text;
                EXPECT_LE(g.bounds.maxY() * H, r.bounds.maxY() * H + slack) << r.text;
                const double centre = (g.bounds.y + g.bounds.height / 2) * H;
                bool onLine = false;
                for (const auto& l : page_->lines) onLine = onLine || (centre >= l.y && centre <= l.y + l.height);
                EXPECT_TRUE(onLine) << *piece << " of " << r.text;
            }
        }
        size_t expectedCharacters = 0;
        for (char32_t c : core::unicode::toUTF32(want)) expectedCharacters += core::unicode::isWhiteSpace(c) ? 0 : 1;
        EXPECT_GE(glyphs, expectedCharacters * 9 / 10);
    }

    static tools::RenderedPage* page_;
};

tools::RenderedPage* RenderedPageTest::page_ = nullptr;

TEST_F(RenderedPageTest, PaddleOCRReadsThePage) {
    ai::PaddleOCR engine(modelsFolder() / "small-det" / "inference.onnx", modelsFolder() / "small-rec" / "inference.onnx", "small");
    EXPECT_EQ(engine.name(), "PaddleOCR PP-OCRv6");
    auto regions = engine.recognize(page_->bitmap, 4);
    checkRecognition(regions);
    for (const auto& r : regions) {
        EXPECT_EQ(r.page, 4);
        EXPECT_TRUE(r.id.starts_with("p4-p")) << r.id;
        EXPECT_GT(r.confidence, 0.5f);
    }
    // A blank page has no boxes and no error.
    EXPECT_TRUE(engine.recognize(core::PageBitmap::filled(300, 200, 255, 255, 255), 0).empty());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(engine.recognize(page_->bitmap, 0, stop.get_token()), core::OperationCancelled);
}

TEST_F(RenderedPageTest, TesseractReadsThePage) {
    ai::VisionOCR engine(core::VisionLanguage::traditionalChinese);
    EXPECT_EQ(engine.name(), "Tesseract");
    auto regions = engine.recognize(page_->bitmap, 2);
    checkRecognition(regions);
    for (size_t i = 0; i < regions.size(); ++i) EXPECT_TRUE(regions[i].id.starts_with("p2-v")) << regions[i].id;
}

TEST(OCREngines, TesseractLanguagesFollowTheInstalledData) {
    auto supported = ai::VisionOCR::supportedRecognitionLanguages();
    EXPECT_NE(std::find(supported.begin(), supported.end(), "zh-Hant"), supported.end());
    EXPECT_EQ(ai::VisionOCR::makeRequest(core::VisionLanguage::traditionalChinese), "chi_tra+eng");
    EXPECT_EQ(ai::VisionOCR::makeRequest(core::VisionLanguage::english), "eng");
    EXPECT_EQ(ai::VisionOCR::makeRequest(core::VisionLanguage::japanese), "jpn");
    EXPECT_TRUE(ai::VisionOCR().recognize(core::PageBitmap::filled(200, 100, 255, 255, 255), 0).empty());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ai::VisionOCR().recognize(core::PageBitmap::filled(20, 20, 0, 0, 0), 0, stop.get_token()), core::OperationCancelled);
}

TEST(OCREngines, RefusesADictionaryThatDoesNotFitTheModel) {
    ai::PaddleOCR engine(modelsFolder() / "small-det" / "inference.onnx", modelsFolder() / "small-rec" / "inference.onnx",
                         std::vector<std::string>{"", "a", "b"}, 2);
    tools::PageLayout layout;
    auto page = tools::renderTextPage({"病歷複製本"}, layout);
    try {
        engine.recognize(page.bitmap, 0);
        FAIL() << "expected the dictionary message";
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "OCR 字典與模型不符（6625／3）。");
    }
}

TEST(ModelCatalogAndStore, FindsEntriesAndDictionaries) {
    for (const char* id : {"small-det", "small-rec", "medium-det", "medium-rec"}) EXPECT_EQ(core::ModelCatalog::spec(id).id, id);
    try {
        core::ModelCatalog::spec("large-det");
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "找不到模型設定：large-det");
    }
    auto characters = core::ModelCatalog::ocrCharacters("small");
    ASSERT_EQ(characters.size(), 6625u);
    EXPECT_EQ(characters.back(), " ");
    try {
        core::ModelCatalog::ocrCharacters("medium");
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "缺少 OCR 字典。");
    }
}

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "bundle"); }
    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    core::ModelSpec spec(const std::string& content) const {
        return core::ModelSpec{"tiny-det", "owner/tiny", "0123456789abcdef",
                               {{"inference.onnx", int64_t(content.size()), core::FileDigest::sha256Hex(content)}}};
    }
    testsupport::TemporaryFolder folder_;
    fs::path root_ = folder_.path();
};

TEST_F(ModelStoreTest, ServesVerifiedFoldersOnly) {
    core::ModelStore store(root_ / "Models", std::vector<fs::path>{root_ / "bundle"});
    const auto s = spec("model bytes");
    // Missing everywhere.
    EXPECT_THROW(store.prepare(s, nullptr), core::ModelNotInstalled);
    // A damaged copy under the root.
    write(store.folderFor(s) / "inference.onnx", "model bytez");
    try {
        store.prepare(s, nullptr);
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "模型下載不完整或雜湊驗證失敗，請重試。");
    }
    // A verified copy in the bundle wins, and progress says it is ready.
    write(root_ / "bundle" / "tiny-det" / "inference.onnx", "model bytes");
    std::vector<std::pair<std::string, double>> reports;
    EXPECT_EQ(store.prepare(s, [&](const std::string& m, double f) { reports.emplace_back(m, f); }), root_ / "bundle" / "tiny-det");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(std::string("tiny-det 已就緒"), 1.0));
    EXPECT_EQ(store.folderFor(s).filename(), "tiny-det-0123456789ab");
    // A linked model folder is refused.
    fs::remove_all(store.folderFor(s));
    fs::create_directory_symlink(root_ / "bundle" / "tiny-det", store.folderFor(s));
    EXPECT_THROW(store.prepare(s, nullptr), core::RedactError);
    // A catalog name that leaves the folder.
    auto bad = s;
    bad.files[0].name = "../escape";
    try {
        core::ModelStore(root_ / "Other", std::vector<fs::path>{}).prepare(bad, nullptr);
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "模型清單路徑無效。");
    }
}

TEST(LocalOCRPreparation, MakesTheEngineOncePerRun) {
    EXPECT_EQ(ai::ocrModelFamily(core::ModelTier::compact), "small");
    EXPECT_EQ(ai::ocrModelFamily(core::ModelTier::balanced), "small");
    EXPECT_EQ(ai::ocrModelFamily(core::ModelTier::quality), "medium");
    std::shared_ptr<core::OCREngine> slot;
    auto engine = ai::prepareLocalOCR(slot, core::ModelTier::balanced, nullptr);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine, slot);
    EXPECT_EQ(engine->name(), "PaddleOCR PP-OCRv6");
    // Already made: the same engine, whatever the tier.
    EXPECT_EQ(ai::prepareLocalOCR(slot, core::ModelTier::quality, nullptr), engine);
    // The medium family has no models here.
    std::shared_ptr<core::OCREngine> empty;
    try {
        ai::prepareLocalOCR(empty, core::ModelTier::quality, nullptr);
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "缺少 OCR 模型。");
    }
    EXPECT_FALSE(empty);
}

}  // namespace
