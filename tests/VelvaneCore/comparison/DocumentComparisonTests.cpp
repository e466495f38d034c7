#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "VelvaneCore/comparison/DocumentComparison.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Unicode.h"

namespace {

using namespace velvane::core;

const std::string fpA(64, 'a');
const std::string fpB(64, 'b');

ComparisonDocument doc(const std::vector<std::string>& lines, const std::string& fp = fpA, int64_t pages = 1) {
    ComparisonDocument d{fp, pages, {}};
    int64_t line = 0;
    for (const auto& text : lines) d.units.push_back({0, line++, text, std::nullopt, false});
    return d;
}

std::string refusal(const ComparisonDocument& a, const ComparisonDocument& b, int64_t limit = 2000000) {
    try {
        DocumentComparison::compare(a, b, limit);
    } catch (const RedactError& e) {
        return e.description();
    }
    return "";
}

std::vector<std::string> texts(const std::vector<ComparisonUnit>& units) {
    std::vector<std::string> out;
    for (const auto& u : units) out.push_back(u.text);
    return out;
}

struct ExpectedDifference {
    std::string kind;
    int64_t beforeStart, afterStart;
    std::vector<std::string> before, after;
    bool coarse = false;
};

struct AlignmentCase {
    const char* name;
    std::vector<std::string> before, after;
    int64_t limit;
    std::vector<ExpectedDifference> expected;
};

class AlignmentTable : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(AlignmentTable, GivesTheExpectedRuns) {
    const auto& c = GetParam();
    auto result = DocumentComparison::compare(doc(c.before), doc(c.after, fpB), c.limit);
    ASSERT_EQ(result.differences.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const auto& d = result.differences[i];
        const auto& e = c.expected[i];
        SCOPED_TRACE(d.id);
        EXPECT_EQ(d.id, "difference-" + std::to_string(i + 1));
        EXPECT_EQ(d.kind, e.kind);
        EXPECT_EQ(d.beforeStart, e.beforeStart);
        EXPECT_EQ(d.afterStart, e.afterStart);
        EXPECT_EQ(texts(d.before), e.before);
        EXPECT_EQ(texts(d.after), e.after);
        EXPECT_EQ(d.coarse, e.coarse);
    }
}

const std::string composed = "caf\xC3\xA9";     // é precomposed
const std::string decomposed = "cafe\xCC\x81";  // e + combining acute

INSTANTIATE_TEST_SUITE_P(
    Engine, AlignmentTable,
    ::testing::Values(
        AlignmentCase{"identical", {"a", "b"}, {"a", "b"}, 2000000, {}},
        AlignmentCase{"swap_anchors_on_last_candidate",
                      {"A", "B"},
                      {"B", "A"},
                      2000000,
                      {{"deleted", 0, 0, {"A"}, {}}, {"inserted", 2, 1, {}, {"A"}}}},
        AlignmentCase{"tie_drops_before_line_first",
                      {"P", "Q", "P", "Q"},
                      {"Q", "P", "Q", "P"},
                      2000000,
                      {{"deleted", 0, 0, {"P"}, {}}, {"inserted", 4, 3, {}, {"P"}}}},
        AlignmentCase{"empty_before", {}, {"x", "y"}, 2000000, {{"inserted", 0, 0, {}, {"x", "y"}}}},
        AlignmentCase{"empty_after", {"x"}, {}, 2000000, {{"deleted", 0, 0, {"x"}, {}}}},
        AlignmentCase{"nfc_equal_lines_match", {composed}, {decomposed}, 2000000, {}},
        AlignmentCase{"case_differs", {"Abc"}, {"abc"}, 2000000, {{"changed", 0, 0, {"Abc"}, {"abc"}}}},
        AlignmentCase{"inner_spacing_differs", {"a b"}, {"a  b"}, 2000000, {{"changed", 0, 0, {"a b"}, {"a  b"}}}},
        AlignmentCase{"limit_zero_coarse_but_anchor_and_ends_match",
                      {"h", "P", "P", "u", "Q", "Q", "t"},
                      {"h", "Q", "Q", "u", "P", "P", "t"},
                      0,
                      {{"changed", 1, 1, {"P", "P"}, {"Q", "Q"}, true}, {"changed", 4, 4, {"Q", "Q"}, {"P", "P"}, true}}},
        AlignmentCase{"unique_lines_anchor_without_table",
                      {"P", "Q", "u", "R", "S"},
                      {"Q", "P", "u", "S", "R"},
                      0,
                      {{"deleted", 0, 0, {"P"}, {}},
                       {"inserted", 2, 1, {}, {"P"}},
                       {"deleted", 3, 3, {"R"}, {}},
                       {"inserted", 5, 4, {}, {"R"}}}},
        AlignmentCase{"budget_shared_between_blocks",
                      {"P", "P", "u", "R", "R"},
                      {"Q", "Q", "u", "S", "S"},
                      9,
                      {{"changed", 0, 0, {"P", "P"}, {"Q", "Q"}}, {"changed", 3, 3, {"R", "R"}, {"S", "S"}, true}}},
        AlignmentCase{"no_unique_line_uses_table_coarse",
                      {"P", "Q", "P", "Q"},
                      {"Q", "P", "Q", "P"},
                      24,
                      {{"changed", 0, 0, {"P", "Q", "P", "Q"}, {"Q", "P", "Q", "P"}, true}}},
        AlignmentCase{"anchor_found_after_tail_trim",
                      {"x", "dup", "y", "dup"},
                      {"dup", "z", "dup"},
                      2000000,
                      {{"deleted", 0, 0, {"x"}, {}}, {"changed", 2, 1, {"y"}, {"z"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentComparisonLimits, OperationLimitIsCheckedAfterBothDocuments) {
    for (int64_t limit : {int64_t{-1}, int64_t{2000001}})
        EXPECT_EQ(refusal(doc({"a"}), doc({"b"}, fpB), limit), "比較運算上限無效。");
    ComparisonDocument bad = doc({"a"});
    bad.pages = 0;
    EXPECT_EQ(refusal(bad, doc({"b"}, fpB), -1), "比較文件超過上限或來源資料無效。");
    EXPECT_EQ(refusal(doc({"a"}), bad, 2000001), "比較文件超過上限或來源資料無效。");
}

struct ValidationCase {
    const char* name;
    std::function<void(ComparisonDocument&)> change;
    const char* message;
};

class ValidationTable : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTable, RefusesWithTheRightSentence) {
    ComparisonDocument d = doc({"one", "two"});
    GetParam().change(d);
    std::string got;
    try {
        d.validate();
    } catch (const RedactError& e) {
        got = e.description();
    }
    EXPECT_EQ(got, GetParam().message);
}

const char* limits = "比較文件超過上限或來源資料無效。";
const char* position = "比較文字或來源位置無效。";
const char* coordinates = "比較文字座標無效。";
const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Engine, ValidationTable,
    ::testing::Values(
        ValidationCase{"valid", [](auto&) {}, ""},
        ValidationCase{"upper_case_fingerprint", [](auto& d) { d.fingerprint = std::string(64, 'A'); }, limits},
        ValidationCase{"short_fingerprint", [](auto& d) { d.fingerprint = std::string(63, 'a'); }, limits},
        ValidationCase{"zero_pages", [](auto& d) { d.pages = 0; }, limits},
        ValidationCase{"5001_pages", [](auto& d) { d.pages = 5001; }, limits},
        ValidationCase{"5000_pages", [](auto& d) { d.pages = 5000; }, ""},
        ValidationCase{"100001_units",
                       [](auto& d) {
                           d.units.clear();
                           for (int i = 0; i < 100001; ++i) d.units.push_back({0, i, "x", std::nullopt, false});
                       },
                       limits},
        ValidationCase{"same_page_and_line", [](auto& d) { d.units[1].line = 0; }, position},
        ValidationCase{"spaces_only", [](auto& d) { d.units[1].text = " \t\xE3\x80\x80"; }, position},
        ValidationCase{"page_equal_to_count", [](auto& d) { d.units[1].page = 1; }, position},
        ValidationCase{"negative_line", [](auto& d) { d.units[0].line = -1; }, position},
        ValidationCase{"rect_tolerance_accepted",
                       [](auto& d) { d.units[0].rect = NormalizedRect{0.5, 0.2, 0.500005, 0.1}; },
                       ""},
        ValidationCase{"rect_over_tolerance",
                       [](auto& d) { d.units[0].rect = NormalizedRect{0.5, 0.2, 0.50002, 0.1}; },
                       coordinates},
        ValidationCase{"rect_three_numbers", [](auto& d) { d.units[0].rect = NormalizedRect{0, 0, 1}; }, coordinates},
        ValidationCase{"rect_zero_width", [](auto& d) { d.units[0].rect = NormalizedRect{0, 0, 0, 1}; }, coordinates},
        ValidationCase{"rect_nan", [](auto& d) { d.units[0].rect = NormalizedRect{nan, 0, 0.1, 0.1}; }, coordinates},
        ValidationCase{"text_over_twenty_million",
                       [](auto& d) {
                           d.units[0].text = std::string(10000000, 'x');
                           d.units[1].text = std::string(10000001, 'y');
                       },
                       position}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentComparisonSummary, CountsKindsAndCoarseRegionsWithoutText) {
    // One inserted run at the end, one coarse changed block in the middle.
    auto result = DocumentComparison::compare(doc({"h", "P", "P", "u"}), doc({"h", "Q", "Q", "u", "new"}, fpB), 0);
    auto s = result.summary();
    EXPECT_EQ(s.size(), 13u);
    EXPECT_EQ(s["differences"], 2);
    EXPECT_EQ(s["inserted"], 1);
    EXPECT_EQ(s["deleted"], 0);
    EXPECT_EQ(s["changed"], 1);
    EXPECT_EQ(s["coarseRegions"], 1);
    EXPECT_EQ(s["textOnly"], true);
    EXPECT_EQ(s["redacted"], false);
    EXPECT_EQ(s["message"], "僅比較可擷取文字；沒有文字差異不代表圖像、排版或掃描頁相同。詳細內容僅供本機人工檢查。");
    EXPECT_EQ(s.dump().find("\"new\""), std::string::npos);
}

TEST(DocumentComparisonSummary, PagesWithoutTextOfEmptyDocuments) {
    auto result = DocumentComparison::compare(ComparisonDocument{fpA, 3, {}}, ComparisonDocument{fpB, 2, {}}, 10);
    EXPECT_TRUE(result.differences.empty());
    EXPECT_EQ(result.beforePagesWithoutText, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(result.afterPagesWithoutText, (std::vector<int64_t>{0, 1}));
}

TEST(DocumentComparisonRecords, ResultSurvivesCanonicalRoundTrip) {
    ComparisonDocument a = doc({"one", "two"});
    a.units[0].rect = NormalizedRect{0.1, 0.2000001, 0.3333333333333333, 0.05};
    ComparisonDocument b = doc({"uno", "two"}, fpB);
    auto result = DocumentComparison::compare(a, b, 100);
    std::string text = CanonicalJSON::write(result.toJSON());
    auto back = DocumentComparisonResult::fromJSON(CanonicalJSON::parse(text));
    EXPECT_EQ(back, result);
    EXPECT_EQ(CanonicalJSON::write(back.toJSON()), text);
}

TEST(DocumentComparisonCancellation, CheckpointErrorEndsTheComparison) {
    int calls = 0;
    struct Stop {};
    ComparisonCheckpoint cp = [&] {
        if (++calls == 5) throw Stop{};
    };
    EXPECT_THROW(DocumentComparison::compare(doc({"a", "b", "c"}), doc({"c", "b", "a"}, fpB), 100, cp), Stop);
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(DocumentComparison::compare(doc({"a"}), doc({"b"}, fpB), 100, source.get_token()), OperationCancelled);
}

// The result's invariants hold for any input and any budget.
void checkInvariants(const ComparisonDocument& a, const ComparisonDocument& b, const DocumentComparisonResult& r) {
    int64_t ca = 0, cb = 0;
    size_t index = 0;
    auto matchedRun = [&](int64_t toA, int64_t toB) {
        ASSERT_EQ(toA - ca, toB - cb);
        for (int64_t k = 0; k < toA - ca; ++k)
            ASSERT_EQ(unicode::nfc(a.units[ca + k].text), unicode::nfc(b.units[cb + k].text));
    };
    for (const auto& d : r.differences) {
        ASSERT_EQ(d.id, "difference-" + std::to_string(++index));
        if (index > 1) {
            ASSERT_GT(d.beforeStart, r.differences[index - 2].beforeStart);
            ASSERT_GT(d.afterStart, r.differences[index - 2].afterStart);
        }
        matchedRun(d.beforeStart, d.afterStart);
        ASSERT_TRUE(!d.before.empty() || !d.after.empty());
        std::string kind = d.before.empty() ? "inserted" : d.after.empty() ? "deleted" : "changed";
        ASSERT_EQ(d.kind, kind);
        ASSERT_TRUE(!d.coarse || kind == "changed");
        for (size_t k = 0; k < d.before.size(); ++k) ASSERT_EQ(d.before[k], a.units[d.beforeStart + k]);
        for (size_t k = 0; k < d.after.size(); ++k) ASSERT_EQ(d.after[k], b.units[d.afterStart + k]);
        ca = d.beforeStart + static_cast<int64_t>(d.before.size());
        cb = d.afterStart + static_cast<int64_t>(d.after.size());
    }
    matchedRun(static_cast<int64_t>(a.units.size()), static_cast<int64_t>(b.units.size()));
}

TEST(DocumentComparisonInvariants, HoldOverSeededRandomLineLists) {
    std::mt19937 random(51);
    for (int round = 0; round < 2000; ++round) {
        auto lines = [&](int n) {
            std::vector<std::string> out;
            int alphabet = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>('a' + random() % alphabet)));
            return out;
        };
        auto a = doc(lines(static_cast<int>(random() % 40)));
        auto b = doc(lines(static_cast<int>(random() % 40)), fpB);
        int64_t limit = std::vector<int64_t>{0, 5, 50, 400, 2000000}[random() % 5];
        SCOPED_TRACE(round);
        auto r = DocumentComparison::compare(a, b, limit);
        checkInvariants(a, b, r);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
