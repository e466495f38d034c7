// A case-search hit opened in the main window lands on its words: rectangles on the text layer,
// estimated boxes on a recognised page, and none once the page text changed.
#include <gtest/gtest.h>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

using testing::ScriptedWorld;

struct CaseWorld : ScriptedWorld {
    core::UUID project;
    std::filesystem::path pdf;

    CaseWorld() {
        pdf = writePDF(2);
        core::ProjectStore cases(data / "Projects");
        project = cases.create("開啟", false, true).id;
        cases.addDocuments({core::fileurl::encode(pdf)}, project);
    }
    CaseSearchHit firstHit(const std::string& query) const {
        return core::CaseSearchIndex(data).search(project, query, 10).hits.at(0);
    }
    std::shared_ptr<AppModel> openAt(const CaseSearchHit& hit) {
        auto m = make();
        OpenRequest request(pdf);
        request.focus = hit;
        m->open(request);
        settle(*m);
        return m;
    }
};

TEST(CaseSearchHitOpening, TextLayerHitIsMarked) {
    CaseWorld world;
    CaseSearchHit hit = world.firstHit("2");
    ASSERT_EQ(hit.position, 1);
    auto m = world.openAt(hit);
    EXPECT_FALSE(m->error());
    EXPECT_EQ(m->status(), "已標出第 2 頁的搜尋結果。");
    ASSERT_EQ(m->searchHits().size(), 1u);
    EXPECT_FALSE(m->searchHits()[0].bounds.empty());
    EXPECT_FALSE(m->searchHits()[0].estimated);
}

TEST(CaseSearchHitOpening, ChangedPageTextGoesToThePageOnly) {
    CaseWorld world;
    CaseSearchHit hit = world.firstHit("2");
    hit.pageTextDigest = std::string(64, '0');
    auto m = world.openAt(hit);
    EXPECT_EQ(m->status(), "已前往第 2 頁，無法確認文字位置；可重新搜尋。");
    EXPECT_TRUE(m->searchHits().empty());
}

TEST(CaseSearchHitOpening, RecognisedPageGivesEstimatedBoxes) {
    CaseWorld world;
    const std::string fingerprint = core::FileDigest::sha256(world.pdf);
    core::AnalysisCheckpointKey key = ScriptedWorld::key(world.pdf, fingerprint);
    core::DocumentJobStore().save(core::DocumentJob(key, core::AppSettings::defaults(), 2, {0, 1}, false, "ABCDEF12"));
    core::PDFAnalysisProgress progress(key, 0);
    for (int64_t page = 0; page < 2; ++page) {
        core::TextRegion region;
        region.id = "r" + std::to_string(page);
        region.page = page;
        region.text = "掃描文字 甲乙 " + std::to_string(page);
        region.bounds = core::Rect{0.1, 0.2, 0.5, 0.05};
        region.confidence = 0.8f;
        progress.beginPage({region}, {{region}}, {}, std::nullopt, {});
        progress.completeBatch({}, {});
        progress.finishPage();
    }
    core::AnalysisProgressStore().saveAnalysisProgress(progress);
    CaseSearchHit hit = world.firstHit("甲乙");
    ASSERT_EQ(hit.position, 0);
    auto m = world.openAt(hit);
    EXPECT_EQ(m->status(), "已標出第 1 頁的搜尋結果。OCR 位置為估計範圍。");
    ASSERT_EQ(m->searchHits().size(), 1u);
    EXPECT_TRUE(m->searchHits()[0].estimated);
    EXPECT_EQ(m->searchHits()[0].bounds, (std::vector<core::Rect>{core::Rect{0.1, 0.2, 0.5, 0.05}}));
}

}  // namespace
}  // namespace velvane::app
