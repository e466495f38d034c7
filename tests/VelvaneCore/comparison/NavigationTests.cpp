#include <gtest/gtest.h>

#include "VelvaneCore/comparison/ComparisonNavigation.h"
#include "VelvaneCore/comparison/DocumentComparison.h"

namespace {

using namespace velvane::core;

ComparisonUnit u(int64_t page, int64_t line, const char* text) { return {page, line, text, std::nullopt, false}; }

DocumentComparisonResult sample() {
    DocumentComparisonResult r;
    r.beforePages = 5;
    r.afterPages = 2;
    r.differences.push_back({"difference-1", "inserted", 0, 0, {}, {u(1, 0, "x")}, false});
    r.differences.push_back({"difference-2", "deleted", 2, 3, {u(3, 0, "a"), u(3, 1, "b"), u(4, 0, "c")}, {}, false});
    return r;
}

TEST(Navigation, StartsOnTheFirstDifference) {
    ComparisonNavigation n(sample());
    EXPECT_EQ(n.selectedIndex, 0);
    EXPECT_EQ(n.beforePage, std::nullopt);
    EXPECT_EQ(n.afterPage, 1);
}

TEST(Navigation, WithoutDifferencesNothingIsSelected) {
    DocumentComparisonResult r;
    r.beforePages = 1;
    r.afterPages = 1;
    ComparisonNavigation n(r);
    EXPECT_EQ(n.selectedIndex, std::nullopt);
    EXPECT_EQ(n.selectedDifference(), nullptr);
    EXPECT_EQ(n.beforePage, 0);
    EXPECT_EQ(n.afterPage, 0);
    EXPECT_TRUE(n.differencePages(true).empty());
    EXPECT_TRUE(n.visibleUnits(false).empty());
    EXPECT_FALSE(n.move(0));
}

TEST(Navigation, SelectMoveAndShowPageBounds) {
    ComparisonNavigation n(sample());
    EXPECT_FALSE(n.select(-1));
    EXPECT_FALSE(n.select(2));
    EXPECT_FALSE(n.move(-1));
    EXPECT_FALSE(n.move(2));
    EXPECT_EQ(n.selectedIndex, 0);
    EXPECT_TRUE(n.move(1));
    EXPECT_FALSE(n.move(1));
    EXPECT_EQ(n.beforePage, 3);
    EXPECT_EQ(n.afterPage, std::nullopt);
    EXPECT_EQ(n.differencePages(true), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(n.visibleUnits(true).size(), 2u);
    EXPECT_TRUE(n.showPage(4, true));
    EXPECT_EQ(n.visibleUnits(true), (std::vector<ComparisonUnit>{u(4, 0, "c")}));
    EXPECT_FALSE(n.showPage(5, true));
    EXPECT_FALSE(n.showPage(-1, false));
    EXPECT_TRUE(n.move(0));
    EXPECT_EQ(n.beforePage, 3);
}

}  // namespace
