#include <gtest/gtest.h>

#include "VelvaneCore/comparison/VisualComparison.h"
#include "VelvaneCore/comparison/VisualComparisonNavigation.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "tests/support/RefusalMessage.h"

namespace {

using namespace velvane::core;
using Regions = std::vector<std::vector<double>>;

ComparisonPixels white(int64_t w, int64_t h, double pw = 612, double ph = 792) {
    return {w, h, pw, ph, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 255)};
}

void setPixel(ComparisonPixels& p, int64_t x, int64_t y, int channel, uint8_t value) {
    p.rgba[static_cast<size_t>((y * p.width + x) * 4 + channel)] = value;
}

constexpr auto message = &velvane::testsupport::refusalMessage;

const VisualPagePair ordered{0, 0, "ordered"};

TEST(VisualPixels, ThresholdAndAlphaTable) {
    struct Case {
        int channel;
        uint8_t value;
        int64_t threshold;
        int64_t changed;
    };
    for (const auto& c : std::vector<Case>{{0, 255 - 8, 8, 0}, {0, 255 - 9, 8, 1}, {3, 250, 8, 0}, {3, 200, 8, 1},
                                           {1, 254, 0, 1}, {2, 255, 0, 0}}) {
        auto a = white(40, 40), b = white(40, 40);
        setPixel(b, 20, 20, c.channel, c.value);
        auto d = VisualComparison::compare(a, b, ordered, c.threshold);
        EXPECT_EQ(d.changedPixels, c.changed) << int(c.channel) << " " << int(c.value);
        EXPECT_EQ(d.totalPixels, 1600);
        EXPECT_EQ(d.kind, c.changed ? "changed" : "within-tolerance");
        EXPECT_EQ(d.regions.size(), static_cast<size_t>(c.changed));
    }
}

TEST(VisualPixels, GeometryToleranceAndBitmapSize) {
    auto a = white(850, 1100);
    auto same = VisualComparison::compare(a, white(850, 1100, 612.005, 792), ordered, 8);
    EXPECT_EQ(same.kind, "within-tolerance");
    EXPECT_FALSE(same.geometryChanged);
    EXPECT_TRUE(same.regions.empty());
    auto moved = VisualComparison::compare(a, white(850, 1100, 612.02, 792), ordered, 8);
    EXPECT_EQ(moved.kind, "changed");
    EXPECT_TRUE(moved.geometryChanged);
    EXPECT_EQ(moved.changedPixels, 0);
    EXPECT_EQ(moved.regions, fullPageRegion());
    auto resized = VisualComparison::compare(a, white(850, 1101), ordered, 8);
    EXPECT_EQ(resized.kind, "changed");
    EXPECT_EQ(resized.changedPixels, std::nullopt);
    EXPECT_EQ(resized.totalPixels, std::nullopt);
    EXPECT_TRUE(resized.geometryChanged);
    EXPECT_EQ(resized.regions, fullPageRegion());
}

TEST(VisualPixels, RegionsJoinAtCornersAndReachTheRightEdge) {
    auto a = white(40, 40), b = white(40, 40);
    setPixel(b, 15, 15, 0, 0);  // cell (0,0)
    setPixel(b, 16, 16, 0, 0);  // cell (1,1): touches at a corner
    auto d = VisualComparison::compare(a, b, ordered, 0);
    EXPECT_EQ(d.regions, (Regions{{0, 0, 32.0 / 40, 32.0 / 40}}));

    auto c = white(40, 40);
    setPixel(c, 0, 0, 0, 0);   // cell (0,0)
    setPixel(c, 39, 0, 0, 0);  // cell (0,2), one empty cell between, partial column
    d = VisualComparison::compare(a, c, ordered, 0);
    ASSERT_EQ(d.regions.size(), 2u);
    EXPECT_EQ(d.regions[0][0], 0);
    EXPECT_EQ(d.regions[1][0] + d.regions[1][2], 1.0);
}

TEST(VisualPixels, RefusalsAndSignature) {
    EXPECT_EQ(message([] { VisualComparison::compare(white(4, 4), white(4, 4), {0, std::nullopt, "ordered"}, 8); }),
              "視覺比較參數無效。");
    EXPECT_EQ(message([] { VisualComparison::compare(white(4, 4), white(4, 4), ordered, 65); }), "視覺比較參數無效。");
    auto shortBitmap = white(4, 4);
    shortBitmap.rgba.pop_back();
    EXPECT_EQ(message([&] { VisualComparison::signature(shortBitmap); }), "視覺比較頁面資料無效。");
    EXPECT_EQ(message([] { VisualComparison::signature(white(2048, 2048)); }), "");
    EXPECT_EQ(message([] { VisualComparison::signature(white(2049, 1)); }), "視覺比較頁面資料無效。");
    EXPECT_EQ(message([] { VisualComparison::signature(white(1, 1, 0, 1)); }), "視覺比較頁面資料無效。");
    std::string s = VisualComparison::signature(white(850, 1100));
    EXPECT_EQ(s.substr(0, 9), "850,1100,");
    EXPECT_NE(s.find(std::to_string(std::bit_cast<uint64_t>(612.0)) + "," + std::to_string(std::bit_cast<uint64_t>(792.0)) + ":"),
              std::string::npos);
    EXPECT_NE(s, VisualComparison::signature(white(850, 1100, 612.0000001, 792)));
}

struct PairingCase {
    const char* name;
    std::vector<std::string> before, after;
    std::vector<VisualPagePair> expected;
};

class PairingTable : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingTable, PairsBySignature) {
    EXPECT_EQ(VisualComparison::alignPages(GetParam().before, GetParam().after), GetParam().expected);
}

const auto none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Visual, PairingTable,
    ::testing::Values(
        PairingCase{"identical", {"a", "b", "c"}, {"a", "b", "c"}, {{0, 0, "exact"}, {1, 1, "exact"}, {2, 2, "exact"}}},
        PairingCase{"inserted_second_page",
                    {"a", "b"},
                    {"a", "n", "b"},
                    {{0, 0, "exact"}, {none, 1, "one-sided"}, {1, 2, "exact"}}},
        PairingCase{"changed_middle_page", {"a", "b", "c"}, {"a", "x", "c"}, {{0, 0, "exact"}, {1, 1, "ordered"}, {2, 2, "exact"}}},
        PairingCase{"two_replaced_by_three",
                    {"a", "b", "c", "d"},
                    {"a", "x", "y", "z", "d"},
                    {{0, 0, "exact"},
                     {1, none, "unpaired"},
                     {2, none, "unpaired"},
                     {none, 1, "unpaired"},
                     {none, 2, "unpaired"},
                     {none, 3, "unpaired"},
                     {3, 4, "exact"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisualPairing, ListLimits) {
    EXPECT_EQ(message([] { VisualComparison::alignPages({"a"}, {}); }), "視覺比較頁面清單無效。");
    EXPECT_EQ(message([] { VisualComparison::alignPages(std::vector<std::string>(5001, "a"), {"a"}); }),
              "視覺比較頁面清單無效。");
    EXPECT_EQ(message([] { VisualComparison::alignPages({std::string(257, 'a')}, {"a"}); }), "視覺比較頁面清單無效。");
    EXPECT_EQ(VisualComparison::alignPages(std::vector<std::string>(5000, "a"), {"a"}).size(), 5000u);
}

TEST(VisualRecords, SummaryAndRoundTripWithFractionalRegions) {
    VisualComparisonResult r;
    r.beforeFingerprint = std::string(64, 'a');
    r.afterFingerprint = std::string(64, 'b');
    r.beforePages = 2;
    r.afterPages = 3;
    r.maxEdge = 1200;
    r.threshold = 8;
    VisualPageDifference changed{{1, 1, "ordered"}, "changed", 10, 1000, false, {{0.1, 0.2000000001, 1.0 / 3, 0.05}}};
    VisualPageDifference same{{0, 0, "exact"}, "same-preview", 0, 1000, false, {}};
    r.pages = {same, changed, VisualPageDifference::wholePage({none, 2, "one-sided"}, "inserted")};
    auto s = r.summary();
    EXPECT_EQ(s.size(), 14u);
    EXPECT_EQ(s["changed"], 1);
    EXPECT_EQ(s["samePreview"], 1);
    EXPECT_EQ(s["inserted"], 1);
    EXPECT_EQ(s["orderedPairs"], 1);
    EXPECT_EQ(s["withinTolerance"], 0);
    EXPECT_EQ(s["redacted"], false);
    std::string text = CanonicalJSON::write(r.toJSON());
    EXPECT_NE(text.find("{\"geometryChanged\":false,\"kind\":\"inserted\",\"pair\":{\"after\":2,\"alignment\":\"one-sided\"},\"regions\":[[0,0,1,1]]}"),
              std::string::npos);
    auto back = VisualComparisonResult::fromJSON(CanonicalJSON::parse(text));
    EXPECT_EQ(back, r);
    EXPECT_EQ(CanonicalJSON::write(back.toJSON()), text);
}

TEST(VisualRecords, PairRequestValidationTable) {
    VisualPairRequest ok{std::string(64, 'a'), std::string(64, 'b'), 4999, 0, 256, 64};
    EXPECT_EQ(message([&] { ok.validate(); }), "");
    std::vector<std::function<void(VisualPairRequest&)>> breaks{
        [](auto& r) { r.beforeFingerprint = std::string(64, 'A'); }, [](auto& r) { r.afterFingerprint = std::string(63, 'a'); },
        [](auto& r) { r.beforePage = 5000; }, [](auto& r) { r.afterPage = -1; }, [](auto& r) { r.maxEdge = 255; },
        [](auto& r) { r.maxEdge = 2049; }, [](auto& r) { r.threshold = 65; }, [](auto& r) { r.threshold = -1; }};
    for (const auto& change : breaks) {
        auto r = ok;
        change(r);
        EXPECT_EQ(message([&] { r.validate(); }), "人工配對參數無效。");
    }
}

VisualComparisonResult twoPairs() {
    VisualComparisonResult r;
    r.beforeFingerprint = std::string(64, 'a');
    r.afterFingerprint = std::string(64, 'b');
    r.beforePages = 2;
    r.afterPages = 2;
    r.maxEdge = 1200;
    r.threshold = 8;
    r.pages = {{{0, 0, "ordered"}, "changed", 5, 100, false, {{0, 0, 0.5, 0.5}}},
               {{1, 1, "exact"}, "same-preview", 0, 100, false, {}}};
    return r;
}

TEST(VisualNavigation, ManualRePairingLeavesLeftoversUnpaired) {
    VisualComparisonNavigation n(twoPairs());
    EXPECT_EQ(n.revision, 1);
    ASSERT_TRUE(n.setPage(1, false));
    int64_t revision = n.revision;
    auto request = n.pairRequest();
    VisualPairComparison answer{request, {{0, 1, "manual"}, "within-tolerance", 0, 100, false, {}}};
    n.applyPair(answer, revision);
    ASSERT_EQ(n.pages.size(), 3u);
    EXPECT_EQ(n.pages[0].pair, (VisualPagePair{0, 1, "manual"}));
    EXPECT_EQ(n.pages[1].pair, (VisualPagePair{none, 0, "unpaired"}));
    EXPECT_EQ(n.pages[2].pair, (VisualPagePair{1, none, "unpaired"}));
    EXPECT_EQ(n.entries.size(), 3u);
    EXPECT_EQ(n.selectedIndex, 0);
    EXPECT_TRUE(n.hasManualPairs());
    // A late answer is refused and changes nothing.
    auto before = n.pages;
    EXPECT_EQ(message([&] { n.applyPair(answer, revision); }), "配對期間頁面或來源已變更，請重新比較目前兩頁。");
    EXPECT_EQ(n.pages, before);
}

TEST(VisualNavigation, AllSamePreviewHasNoEntries) {
    auto r = twoPairs();
    r.pages[0] = {{0, 0, "exact"}, "same-preview", 0, 100, false, {}};
    VisualComparisonNavigation n(r);
    EXPECT_TRUE(n.entries.empty());
    EXPECT_EQ(n.selectedIndex, std::nullopt);
    EXPECT_EQ(n.beforePage, 0);
    EXPECT_EQ(n.revision, 0);
    n.select(0);
    EXPECT_EQ(n.revision, 0);
    EXPECT_FALSE(n.setPage(2, true));
}

}  // namespace
