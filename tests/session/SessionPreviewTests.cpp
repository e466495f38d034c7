// The preview follows the newest request only: quick page changes coalesce, stale results drop.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

using testing::ScriptedWorld;
using namespace std::chrono_literals;

struct Coalescing {
    std::chrono::milliseconds gap;
    size_t renders;
};

class PreviewCoalescing : public ::testing::TestWithParam<Coalescing> {};

TEST_P(PreviewCoalescing, PageChangesRenderOnlyAfterThePause) {
    ScriptedWorld world;
    auto m = world.openPDF(6);
    world.counting->pages.clear();
    for (int64_t p = 1; p <= 5; ++p) {
        m->setPage(p);
        world.actor->advance(GetParam().gap);
    }
    world.actor->advance(60ms);
    world.background->waitIdle();
    world.actor->runPending();
    EXPECT_EQ(world.counting->count(), GetParam().renders);
    EXPECT_EQ(*std::max_element(world.counting->pages.begin(), world.counting->pages.end()), 5);
    EXPECT_TRUE(m->previewIsCurrent());
    EXPECT_EQ(m->previewPage(), 5);
}

INSTANTIATE_TEST_SUITE_P(Gaps, PreviewCoalescing,
                         ::testing::Values(Coalescing{0ms, 1}, Coalescing{10ms, 1}, Coalescing{59ms, 1},
                                           Coalescing{60ms, 5}));

TEST(Preview, StaleRenderIsDropped) {
    ScriptedWorld world;
    auto m = world.openPDF(3);
    world.counting->holding = true;
    m->setPage(1);
    world.actor->advance(60ms);  // page 1 is now held inside the renderer
    m->setPage(2);
    world.actor->advance(60ms);
    world.counting->release(1);
    world.actor->runUntil([&] { return world.background->running() <= 1; }, std::chrono::seconds(10));
    world.actor->runPending();
    EXPECT_FALSE(m->image());
    EXPECT_TRUE(m->previewLoading());
    world.counting->release(2);
    world.background->waitIdle();
    world.actor->runPending();
    EXPECT_EQ(m->previewPage(), 2);
    EXPECT_TRUE(m->previewIsCurrent());
}

TEST(Preview, OutOfRangePageClearsWithoutRequest) {
    ScriptedWorld world;
    auto m = world.openPDF(2);
    world.showPreview(*m);
    size_t before = world.counting->count();
    m->setPage(m->page());  // same page: no request
    m->setPage(2);          // == pageCount
    world.actor->advance(100ms);
    world.background->waitIdle();
    EXPECT_EQ(world.counting->count(), before);
    EXPECT_FALSE(m->image());
    EXPECT_FALSE(m->previewImage());
    EXPECT_FALSE(m->previewLoading());
}

TEST(Preview, SolidPreviewSendsTheCurrentPageMasks) {
    ScriptedWorld world;
    auto m = world.analysed(2, {testing::maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    world.counting->maskLists.clear();
    m->setSolidPreview(true);
    world.showPreview(*m);
    ASSERT_FALSE(world.counting->maskLists.empty());
    ASSERT_TRUE(world.counting->maskLists.back());
    EXPECT_EQ(world.counting->maskLists.back()->size(), 1u);
    m->setSolidPreview(false);
    world.showPreview(*m);
    EXPECT_FALSE(world.counting->maskLists.back());
}

TEST(Preview, SearchStepsWrapAndSkipRemovedPages) {
    ScriptedWorld world;
    auto m = world.openPDF(4);
    auto hit = [](int64_t page) {
        core::DocumentSearchHit h;
        h.page = page;
        h.offset = 3;
        return h;
    };
    std::vector<core::DocumentSearchHit> hits = {hit(0), hit(1), hit(3), hit(9)};
    m->showSearchHit(hits[2], hits);
    EXPECT_EQ(m->page(), 3);
    EXPECT_EQ(m->selectedSearchPosition(), 3);
    m->stepSearchHit(1);
    EXPECT_EQ(m->selectedSearchID(), "0:3");
    m->stepSearchHit(-1);
    EXPECT_EQ(m->selectedSearchID(), "3:3");
    EXPECT_EQ(m->visibleSearchHits().size(), 3u);
}

}  // namespace
}  // namespace velvane::app
