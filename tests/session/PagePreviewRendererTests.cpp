// The page preview cache: bounded in decoded bytes, least recently used out, one revision.
#include <fstream>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/page-transfer/PagePreviewRenderer.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/support/TestFolder.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;

constexpr int64_t pageBytes = 10 * 10 * 4;

class Renderer : public ::testing::Test {
protected:
    Renderer() {
        pdf = folder / "pages.pdf";
        std::ofstream(pdf, std::ios::binary)
            << pagetest::cairoTextPDF({{{72, 100, "一"}}, {{72, 100, "二"}}, {{72, 100, "三"}}, {{72, 100, "四"}}});
    }
    PagePreviewRenderer make(int64_t limit) {
        return PagePreviewRenderer(limit, [this](const PDFPage& page) {
            drawn.push_back(page.index());
            return PageBitmap::filled(10, 10, 255, 255, 255);
        });
    }
    testsupport::TemporaryFolder folder;
    fs::path pdf;
    std::vector<int> drawn;
};

TEST_F(Renderer, CacheFollowsUseOrderWithinItsLimit) {
    struct Case {
        std::string name;
        int64_t limit;
        std::vector<int64_t> requests;
        std::vector<int> drawn;
        std::vector<int64_t> cached;
    };
    std::vector<Case> cases = {
        {"limit 0 caches nothing", 0, {1, 1}, {1, 1}, {}},
        {"same page twice draws once", pageBytes, {1, 1}, {1}, {1}},
        {"1, 2, 1, 3 evicts 2", 2 * pageBytes, {1, 2, 1, 3}, {1, 2, 3}, {1, 3}},
        {"negative limit counts as 0", -5, {0, 0}, {0, 0}, {}},
    };
    UUID revision = UUID::random();
    for (const auto& c : cases) {
        drawn.clear();
        auto renderer = make(c.limit);
        for (int64_t page : c.requests) renderer.render(pdf, nullptr, revision, page, std::nullopt);
        EXPECT_EQ(drawn, c.drawn) << c.name;
        EXPECT_EQ(renderer.cachedPages(), c.cached) << c.name;
        EXPECT_LE(renderer.cacheBytes(), std::max<int64_t>(0, c.limit)) << c.name;
    }
}

TEST_F(Renderer, NewRevisionStartsAfreshAndCachedPagesNeedNoSource) {
    auto renderer = make(4 * pageBytes);
    UUID first = UUID::random();
    renderer.render(pdf, nullptr, first, 2, std::nullopt);
    auto again = renderer.render(std::nullopt, nullptr, first, 2, std::nullopt);
    EXPECT_TRUE(again.original);
    EXPECT_EQ(again.original, again.displayed);
    renderer.render(pdf, nullptr, UUID::random(), 2, std::nullopt);
    EXPECT_EQ(drawn, (std::vector<int>{2, 2}));
}

TEST_F(Renderer, PreparedImageWithMasksLeavesTheCacheAlone) {
    auto renderer = make(4 * pageBytes);
    auto image = std::make_shared<const PageBitmap>(PageBitmap::filled(100, 100, 255, 255, 255));
    Mask mask;
    mask.page = 0;
    mask.bounds = {0.1, 0.1, 0.5, 0.5};
    auto result = renderer.render(std::nullopt, image, UUID::random(), 0, std::vector<Mask>{mask});
    EXPECT_EQ(result.original, image);
    ASSERT_NE(result.displayed, image);
    EXPECT_NE(result.displayed->rgba, image->rgba);
    EXPECT_TRUE(renderer.cachedPages().empty());
    EXPECT_TRUE(drawn.empty());
}

TEST_F(Renderer, Refusals) {
    auto renderer = make(4 * pageBytes);
    auto message = [&](std::optional<fs::path> source, int64_t page) {
        try {
            renderer.render(source, nullptr, UUID::random(), page, std::nullopt);
        } catch (const RedactError& error) {
            return error.description();
        }
        return std::string();
    };
    EXPECT_EQ(message(std::nullopt, 0), "尚未開啟文件。");
    EXPECT_EQ(message(pdf, 4), "無法讀取此頁。");
    EXPECT_EQ(message(pdf, -1), "無法讀取此頁。");
}

}  // namespace
}  // namespace velvane::core
