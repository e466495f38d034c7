#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "VelvaneCore/page-assembly/ExportPageLineageBuilder.h"
#include "VelvaneCore/records/ExportPageLineage.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/FileDigest.h"

#include <functional>

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

struct LineageTest : ::testing::Test {
    DataFolder data;
    std::string main = std::string(64, '2');
    PageTransferStore store{data.path()};

    // A stored page of source document `fingerprint` (page `page` of `pageCount`).
    PageTransferAsset stored(const std::string& fingerprint, int64_t pageCount, int64_t page, double width = 612) {
        std::string pdf = onePagePDF(width);
        PageTransferSnapshot snapshot = PageTransferSnapshot::make(fingerprint, pageCount, page, "附件.pdf", std::nullopt,
                                                                   FileDigest::sha256Hex(pdf), true, false, false, {}, {},
                                                                   std::nullopt, std::nullopt);
        return store.saveAsset(snapshot, pdf);
    }
};

TEST_F(LineageTest, OneSnapshotPastedTwiceAndARemovedPaste) {
    PageTransferAsset asset = stored(std::string(64, '3'), 4, 2);
    CopiedPDFPage first = pastedPage(asset, "11111111-1111-4111-8111-111111111111");
    CopiedPDFPage second = pastedPage(asset, "22222222-2222-4222-8222-222222222222");
    second.removed = true;
    PDFPageArrangement plan =
        planOf(main, 2, {original(1, 90), pasted(-1, first), blank(-2), original(0), pasted(-3, second)});
    ExportPageLineage lineage = ExportPageLineageBuilder::build(data / "主文件.pdf", plan, store);

    ASSERT_EQ(lineage.sources.size(), 2u);
    EXPECT_EQ(lineage.sources[0], (ExportPageLineage::Source{main, "主文件.pdf", 2}));
    EXPECT_EQ(lineage.sources[1], (ExportPageLineage::Source{std::string(64, '3'), "附件.pdf", 4}));
    using Page = ExportPageLineage::Page;
    std::vector<Page> expected{
        {"original", 0, 1, 90, std::nullopt, std::nullopt},
        {"copied", 1, 2, 0, asset.hash, first.occurrence},
        {"blank", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt},
        {"original", 0, 0, 0, std::nullopt, std::nullopt},
        {"copied", 1, 2, 0, asset.hash, second.occurrence},  // written pages keep their lineage
    };
    EXPECT_EQ(lineage.pages, expected);
    EXPECT_EQ(lineage.pageDescription(1), "第 2 頁 ← 貼入 · 附件.pdf · 第 3 頁");
    EXPECT_EQ(lineage.pageDescription(0), "第 1 頁 ← 原頁 · 主文件.pdf · 第 2 頁 · 另轉 90°");
}

TEST_F(LineageTest, BuilderRefusals) {
    // Two stored pages of one source that disagree on its page count.
    PageTransferAsset four = stored(std::string(64, '3'), 4, 0);
    PageTransferAsset five = stored(std::string(64, '3'), 5, 1, 600);
    PDFPageArrangement disagreeing =
        planOf(main, 1, {original(0), pasted(-1, pastedPage(four, "11111111-1111-4111-8111-111111111111")),
                         pasted(-2, pastedPage(five, "22222222-2222-4222-8222-222222222222"))});
    EXPECT_REDACT_ERROR(ExportPageLineageBuilder::build(data / "主文件.pdf", disagreeing, store), "同一來源的頁數紀錄不一致。");

    // A page pasted from the main document itself must agree with the plan's page count.
    PageTransferAsset self = stored(main, 3, 0);
    PDFPageArrangement fromSelf = planOf(main, 1, {original(0), pasted(-1, pastedPage(self, "33333333-3333-4333-8333-333333333333"))});
    EXPECT_REDACT_ERROR(ExportPageLineageBuilder::build(data / "主文件.pdf", fromSelf, store), "同一來源的頁數紀錄不一致。");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ExportPageLineageBuilder::build(data / "主文件.pdf", PDFPageArrangement::identity(main, 1), store, stop.get_token()),
                 OperationCancelled);
    EXPECT_REDACT_ERROR(ExportPageLineageBuilder::build(data / "主文件.pdf", planOf(main, 2, {original(0)}), store),
                  "頁面安排格式或來源識別無效。");
}

TEST_F(LineageTest, ValidationEdgeCases) {
    ExportPageLineage base{{{main, "主文件.pdf", 2}, {std::string(64, '3'), "附件.pdf", 2}},
                           {{"original", 0, 0, 0, {}, {}}, {"copied", 1, 1, 0, std::string(64, '4'),
                                                             "11111111-1111-4111-8111-111111111111"}}};
    using Change = std::function<void(ExportPageLineage&)>;
    struct Case {
        const char* name;
        Change change;
        const char* message;
    };
    const std::vector<Case> cases{
        {"valid", [](auto&) {}, ""},
        {"unused source", [](ExportPageLineage& l) { l.pages.pop_back(); }, "匯出來源包含未使用的文件。"},
        {"only blank pages", [](ExportPageLineage& l) { l.sources.pop_back(); l.pages = {{"blank", {}, {}, 0, {}, {}}}; }, ""},
        {"shared occurrence", [](ExportPageLineage& l) { l.pages.push_back(l.pages[1]); }, "貼入頁來源快照或識別無效。"},
        {"upper-case occurrence", [](ExportPageLineage& l) { l.pages[1].occurrence = "11111111-1111-4111-8111-11111111111A"; }, "貼入頁來源快照或識別無效。"},
        {"page at page count", [](ExportPageLineage& l) { l.pages[1].page = 2; }, "匯出頁面來源超出範圍。"},
        {"unknown kind, bad source", [](ExportPageLineage& l) { l.pages[0].kind = "Original"; l.pages[0].source = 5; }, "匯出頁面來源超出範圍。"},
        {"unknown kind", [](ExportPageLineage& l) { l.pages[0].kind = "Original"; }, "未知頁面來源類型。"},
        {"blank with bad rotation", [](ExportPageLineage& l) { l.pages[0] = {"blank", 0, {}, 360, {}, {}}; }, "匯出頁面旋轉紀錄無效。"},
        {"main hash in capitals", [](ExportPageLineage& l) { l.sources[0].hash = std::string(64, 'A'); }, "匯出頁面來源紀錄無效。"},
        {"name of 2,049 bytes", [](ExportPageLineage& l) { l.sources[1].name = std::string(2049, 'n'); }, "匯出頁面來源紀錄無效。"},
        {"name with a zero-width joiner", [](ExportPageLineage& l) { l.sources[1].name = "附\u200d件"; }, "匯出頁面來源紀錄無效。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportPageLineage lineage = base;
        c.change(lineage);
        EXPECT_EQ(thrownMessage([&] { lineage.validate(main); }), c.message);
    }
}

}  // namespace
