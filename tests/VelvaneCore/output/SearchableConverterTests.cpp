#include <gtest/gtest.h>

#include "../archive/ArchiveFixtures.h"
#include "OutputTools.h"
#include "tests/support/TestFolder.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/ocr/SearchablePDFConverter.h"

using namespace velvane;
using velvane::ai::SearchablePDFConverter;
using outputtest::errorOf;

namespace {

struct Machine {
    explicit Machine(uint64_t memory) {
        core::EnvironmentReport::setProbe([memory] { return core::EnvironmentReport(memory, false, true, true); });
    }
    ~Machine() { core::EnvironmentReport::setProbe({}); }
};

core::AppSettings settingsWith(core::OCRPreference ocr) {
    core::AppSettings settings;
    settings.ocr = ocr;
    return settings;
}

constexpr uint64_t gib = 1ull << 30;

}  // namespace

TEST(SearchablePDFConverter, EngineChecksComeInOrder) {
    Machine small(8 * gib - 1);
    auto vision = settingsWith(core::OCRPreference::vision);
    auto native = settingsWith(core::OCRPreference::native);
    struct Case {
        core::AppSettings settings;
        int64_t limit;
        const char* message;
    } cases[] = {
        {native, 9, "每頁 OCR 時間請設為 10～600 秒。"},
        {vision, 601, "每頁 OCR 時間請設為 10～600 秒。"},
        {native, 10, "可搜尋 PDF 需重新 OCR，請在設定將文字讀取改成自動、系統或精細文字辨識。"},
        {vision, 600, "最低規格：x86-64 處理器（支援 AVX2 與 FMA）或 arm64 處理器、8 GB 記憶體，並預留至少 5 GB 磁碟空間。建議 16 GB 以上。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { SearchablePDFConverter::makeOCR(c.settings, c.limit, "/bin/true", {}); }), c.message)
            << c.limit;
}

TEST(SearchablePDFConverter, VisionEngineNeedsNoModels) {
    Machine enough(8 * gib);
    auto engine = SearchablePDFConverter::makeOCR(settingsWith(core::OCRPreference::vision), 120, "/bin/true", {});
    EXPECT_EQ(engine->name(), "本機逐頁 OCR");
    EXPECT_EQ(engine->timeout(), 120.0);
    EXPECT_EQ(engine->executable(), "/bin/true");
}

TEST(SearchablePDFConverter, ProgressWords) {
    EXPECT_EQ(SearchablePDFConverter::pageMessage(0, 0), "正在驗證搜尋文字與輸出文件…");
    EXPECT_EQ(SearchablePDFConverter::pageFraction(0, 0), 0.0);
    EXPECT_EQ(SearchablePDFConverter::pageMessage(0, 1), "第 1／1 頁：建立搜尋文字…");
    EXPECT_EQ(SearchablePDFConverter::pageMessage(3, 10), "第 4／10 頁：建立搜尋文字…");
    EXPECT_DOUBLE_EQ(SearchablePDFConverter::pageFraction(3, 10), 0.3);
    EXPECT_EQ(SearchablePDFConverter::preparationMessage("偵測模型", 0.427), "準備文字辨識：偵測模型（42%）");
    EXPECT_EQ(SearchablePDFConverter::preparationMessage("x", 0.999), "準備文字辨識：x（99%）");
    EXPECT_EQ(SearchablePDFConverter::preparationMessage("x", 1.5), "準備文字辨識：x（100%）");
    EXPECT_EQ(SearchablePDFConverter::preparationMessage("x", -1), "準備文字辨識：x（0%）");
}

// The document's work lease is released whatever refuses the run, and nothing is written.
TEST(SearchablePDFConverter, ConversionReleasesTheLeaseOnRefusal) {
    velvane::testsupport::TemporaryFolder folder;
    ::setenv("VELVANE_DATA_DIR", (folder.path() / "data").c_str(), 1);
    ::setenv("VELVANE_SHARED_DATA_DIR", (folder.path() / "data").c_str(), 1);
    std::filesystem::path source = folder.path() / "掃描.pdf";
    outputtest::writeBytes(source, archivetest::onePagePDF(612, 792, 0, 2));
    core::SearchablePDFPlan plan = core::SearchablePDFPlan::make(source, core::SearchablePDFMode::original);
    EXPECT_EQ(plan.pageCount(), 2);
    std::vector<std::string> before = folder.names();
    struct Case {
        core::AppSettings settings;
        int64_t limit;
        const char* message;
    } cases[] = {
        {settingsWith(core::OCRPreference::native), 120,
         "可搜尋 PDF 需重新 OCR，請在設定將文字讀取改成自動、系統或精細文字辨識。"},
        {settingsWith(core::OCRPreference::vision), 601, "每頁 OCR 時間請設為 10～600 秒。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { SearchablePDFConverter::convert(plan, c.settings, c.limit, {}); }), c.message);
        auto lease = core::DocumentWorkLease::open(plan.fingerprint(), core::AppPaths::dataRoot());
        lease->close();
        EXPECT_EQ(folder.names(), before);
    }
    ::unsetenv("VELVANE_DATA_DIR");
    ::unsetenv("VELVANE_SHARED_DATA_DIR");
}
