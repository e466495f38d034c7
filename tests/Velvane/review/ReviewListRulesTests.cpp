#include <gtest/gtest.h>

#include "Velvane/review/rules/ReviewListRules.h"
#include "tests/Velvane/review/ReviewRulesFixture.h"

namespace velvane::app {
namespace {

using core::PIIKind;
using core::ReviewGroup;
using testsupport::group;
using testsupport::occurrence;

// Five groups: two persons (one pending), a phone, an organisation and a hand-drawn box.
struct Groups {
    ReviewGroup wang = group(PIIKind::name, "王小明", "王○明①", {0, 1});
    ReviewGroup lin = group(PIIKind::name, "林大同", "林○同②", {2});
    ReviewGroup phone = group(PIIKind::phone, "0912-345-678", std::nullopt, {1});
    ReviewGroup court = group(PIIKind::organization, "Taipei District Court", std::nullopt, {0});
    ReviewGroup box = group(std::nullopt, "", std::nullopt, {1});
    std::vector<ReviewGroup> all() const { return {wang, lin, phone, court, box}; }
};

ReviewListState listState(std::string query = "", std::string category = "all", bool currentPageOnly = false,
                          std::optional<bool> attentionOnly = std::nullopt) {
    ReviewListState state;
    state.query = std::move(query);
    state.category = std::move(category);
    state.currentPageOnly = currentPageOnly;
    state.attentionOnly = attentionOnly;
    return state;
}

std::vector<std::string> names(const std::vector<ReviewGroup>& groups) {
    std::vector<std::string> result;
    for (const auto& g : groups) result.push_back(g.canonical.empty() ? "<box>" : g.canonical);
    return result;
}

TEST(ReviewListFilters, FourTestsInOrder) {
    Groups g;
    struct Case {
        std::string name;
        ReviewListState state;
        ReviewListScope scope;
        std::vector<std::string> expected;
    };
    ReviewListScope plain{{}, 1, {}};
    ReviewListScope pendingLin{{g.lin.id}, 2, {}};
    ReviewListScope pendingWangOnRemoved{{g.wang.id}, 1, {1}};
    std::vector<Case> cases{
        {"nothing set lists every group in order", {}, plain,
         {"王小明", "林大同", "0912-345-678", "Taipei District Court", "<box>"}},
        {"pending persons turn attention on by default", {}, pendingLin, {"林大同"}},
        {"the user's choice wins over the default", listState("", "all", false, false), pendingLin,
         {"王小明", "林大同", "0912-345-678", "Taipei District Court", "<box>"}},
        {"attention chosen with nothing pending lists nothing", listState("", "all", false, true), plain, {}},
        {"current page only", listState("", "all", true), plain, {"王小明", "0912-345-678", "<box>"}},
        {"current page only skips a removed current page under attention",
         listState("", "all", true), pendingWangOnRemoved, {}},
        {"without attention a removed current page still counts",
         listState("", "all", true, false), pendingWangOnRemoved,
         {"王小明", "0912-345-678", "<box>"}},
        {"category manual lists exactly the groups without a kind", listState("", "manual"), plain, {"<box>"}},
        {"category by raw value", listState("", "phone"), plain, {"0912-345-678"}},
        {"a query of spaces filters nothing", listState(" \t\u3000 "), plain,
         {"王小明", "林大同", "0912-345-678", "Taipei District Court", "<box>"}},
        {"query trimmed and compared ignoring case", listState("  taipei DISTRICT\n"), plain,
         {"Taipei District Court"}},
        {"a person code finds its group", listState("○同②"), plain, {"林大同"}},
        {"a kind label lists the groups of that kind", listState("電話"), plain, {"0912-345-678"}},
        {"the manual label finds hand-drawn boxes", listState("手動框選"), plain, {"<box>"}},
        {"nothing matches", listState("不存在"), plain, {}},
        {"the filters combine", listState("王", "name", true), plain, {"王小明"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(reviewlist::filteredGroups(g.all(), c.state, c.scope)), c.expected) << c.name;
}

TEST(ReviewListFilters, CanonicalTextIsNotSearched) {
    // A merged person: its canonical text differs from every original text it shows.
    ReviewGroup person = group(PIIKind::name, "陳美華", "陳○華①", {0});
    person.occurrences[0].originalText = "美華";
    EXPECT_TRUE(reviewlist::filteredGroups({person}, listState("陳美華"), {}).empty());
    EXPECT_EQ(reviewlist::filteredGroups({person}, listState("美華"), {}).size(), 1u);
}

TEST(ReviewListFilters, GroupWithoutOccurrencesFailsCurrentPage) {
    ReviewGroup empty = group(PIIKind::name, "空", std::nullopt, {});
    EXPECT_TRUE(reviewlist::filteredGroups({empty}, listState("", "all", true), {}).empty());
    EXPECT_EQ(reviewlist::filteredGroups({empty}, {}, {}).size(), 1u);
}

TEST(ReviewListFilters, VisibleOccurrences) {
    ReviewGroup person = group(PIIKind::name, "王小明", std::nullopt, {0, 1, 1, 3});
    struct Case {
        std::string name;
        ReviewListState state;
        ReviewListScope scope;
        std::vector<int64_t> pages;
    };
    std::vector<Case> cases{
        {"all, removed pages included outside attention", {}, {{}, 1, {3}}, {0, 1, 1, 3}},
        {"attention drops removed pages", {}, {{person.id}, 1, {3}}, {0, 1, 1}},
        {"current page only", listState("", "all", true), {{}, 1, {}}, {1, 1}},
        {"current page removed under attention", listState("", "all", true), {{person.id}, 1, {1}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> pages;
        for (const auto& mask : reviewlist::visibleOccurrences(person, c.state, c.scope)) pages.push_back(mask.page);
        EXPECT_EQ(pages, c.pages) << c.name;
    }
}

TEST(ReviewListOpening, OnlyPendingGroupOpensAndStaysClosedOnceClosed) {
    Groups g;
    ReviewListState state;
    ReviewListScope scope{{g.lin.id}, 0, {}};
    auto listed = reviewlist::filteredGroups(g.all(), state, scope);
    ASSERT_EQ(listed.size(), 1u);
    bool automatic = reviewlist::opensAutomatically(listed.size(), reviewlist::attentionMode(state.attentionOnly, scope.pendingPersonIDs));
    EXPECT_TRUE(reviewlist::isOpen(g.lin.id, state, automatic));

    reviewlist::setOpen(state, g.lin.id, false);
    EXPECT_EQ(state.collapsedPending, g.lin.id);
    EXPECT_FALSE(reviewlist::isOpen(g.lin.id, state, automatic));
    // Still closed on the next update of the panel.
    EXPECT_FALSE(reviewlist::isOpen(g.lin.id, state, automatic));

    reviewlist::setOpen(state, g.lin.id, true);
    EXPECT_TRUE(reviewlist::isOpen(g.lin.id, state, automatic));
    EXPECT_FALSE(state.collapsedPending);

    // Two listed groups, or attention off: nothing opens by itself.
    EXPECT_FALSE(reviewlist::opensAutomatically(2, true));
    EXPECT_FALSE(reviewlist::opensAutomatically(1, false));

    reviewlist::setOpen(state, g.lin.id, false);
    state.query = "kept";
    reviewlist::resetForNewDocument(state);
    EXPECT_FALSE(state.collapsedPending);
    EXPECT_TRUE(state.expanded.empty());
    EXPECT_EQ(state.query, "kept");
}

TEST(ReviewListOpening, SelectedMaskOfHiddenGroupTurnsAttentionOff) {
    Groups g;
    std::set<core::UUID> pending{g.lin.id};
    ReviewListState state;
    EXPECT_TRUE(reviewlist::revealSelectedMask(state, g.wang.id, pending));
    EXPECT_EQ(state.attentionOnly, false);
    EXPECT_TRUE(state.expanded.contains(g.wang.id));
    EXPECT_EQ(reviewlist::filteredGroups(g.all(), state, {pending, 0, {}}).size(), 5u);

    // A pending group's mask keeps the filter; a mask of no group changes nothing.
    ReviewListState pendingState;
    reviewlist::revealSelectedMask(pendingState, g.lin.id, pending);
    EXPECT_FALSE(pendingState.attentionOnly);
    EXPECT_TRUE(pendingState.expanded.contains(g.lin.id));
    ReviewListState untouched;
    EXPECT_FALSE(reviewlist::revealSelectedMask(untouched, std::nullopt, pending));
    EXPECT_TRUE(untouched.expanded.empty());

    // Hidden by the category: opened, but the filter stays.
    ReviewListState category = listState("", "phone", false, false);
    reviewlist::revealSelectedMask(category, g.wang.id, pending);
    EXPECT_TRUE(category.expanded.contains(g.wang.id));
    EXPECT_EQ(category.category, "phone");
}

TEST(ReviewListNotes, EmptyListNote) {
    std::set<core::UUID> none;
    EXPECT_EQ(reviewlist::emptyNote(listState("", "all", false, true), none, true), "目前沒有待確認人物");
    EXPECT_EQ(reviewlist::emptyNote({}, none, true), "沒有符合篩選的項目；篩選不會改變處理規則。");
    EXPECT_EQ(reviewlist::emptyNote({}, none, false), "沒有自動標記。請逐頁檢查，必要時手動補框。");
    EXPECT_EQ(reviewlist::emptyNote(listState("", "all", false, true), {core::UUID::random()}, false),
              "沒有自動標記。請逐頁檢查，必要時手動補框。");
}

}  // namespace
}  // namespace velvane::app
