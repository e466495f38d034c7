#include <gtest/gtest.h>

#include "VelvaneCore/comparison/ComparisonGeometry.h"
#include "VelvaneCore/comparison/ComparisonInline.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Unicode.h"

namespace {

using namespace velvane::core;
using R = std::vector<ComparisonInlineRange>;

const ComparisonCheckpoint none = [] {};

struct InlineCase {
    const char* name;
    std::string before, after;
    int64_t limit;
    R expectBefore, expectAfter;
    bool coarse, lineBreak;
};

class InlineTable : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineTable, MarksTheChangedCharacters) {
    const auto& c = GetParam();
    auto r = ComparisonInline::compare(c.before, c.after, c.limit, none);
    EXPECT_EQ(r.before, c.expectBefore);
    EXPECT_EQ(r.after, c.expectAfter);
    EXPECT_EQ(r.coarse, c.coarse);
    EXPECT_EQ(r.lineBreakChanged, c.lineBreak);
}

INSTANTIATE_TEST_SUITE_P(
    Inline, InlineTable,
    ::testing::Values(
        InlineCase{"equal", "abc", "abc", 2000000, {}, {}, false, false},
        InlineCase{"both_empty", "", "", 2000000, {}, {}, false, false},
        InlineCase{"empty_before", "", "abc", 2000000, {}, {{0, 3}}, false, false},
        InlineCase{"tie_drops_before_first", "ab", "ba", 2000000, {{0, 1}}, {{1, 1}}, false, false},
        InlineCase{"crlf_against_lf", "a\r\nb", "a\nb", 2000000, {{1, 2}}, {{1, 1}}, false, true},
        InlineCase{"canonical_forms_match", "e\xCC\x81x", "\xC3\xA9y", 2000000, {{2, 1}}, {{1, 1}}, false, false},
        InlineCase{"line_separator_is_no_break", "a\xE2\x80\xA8" "b", "ab", 2000000, {{1, 1}}, {}, false, false},
        InlineCase{"limit_zero_coarse", "ab", "cd", 0, {{0, 2}}, {{0, 2}}, true, false},
        InlineCase{"limit_nine_aligned", "ab", "cd", 9, {{0, 2}}, {{0, 2}}, false, false},
        InlineCase{"limit_eight_coarse", "ab", "cd", 8, {{0, 2}}, {{0, 2}}, true, false},
        InlineCase{"surrogate_pair_counts_two", "x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", 2000000, {{1, 2}}, {{1, 2}},
                   false, false},
        InlineCase{"too_long_whole_text", std::string(50001, 'a'), "a\nb", 0, {{0, 50001}}, {{0, 3}}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineLimits, InvalidLimitRefusedEvenForEqualTexts) {
    for (int64_t limit : {int64_t{-1}, int64_t{2000001}}) {
        try {
            ComparisonInline::compare("same", "same", limit, none);
            FAIL();
        } catch (const RedactError& e) {
            EXPECT_EQ(e.description(), "細比上限無效。");
        }
    }
}

TEST(InlineLimits, CheckpointErrorPassesThrough) {
    struct Stop {};
    int calls = 0;
    EXPECT_THROW(ComparisonInline::compare("abcdef", "abXdef", 100, [&] {
        if (++calls == 3) throw Stop{};
    }),
                 Stop);
}

TEST(InlineRecords, ResultRoundTripsThroughJSON) {
    ComparisonInlineResult r{{{1, 2}}, {{0, 3}, {5, 1}}, true, false};
    EXPECT_EQ(ComparisonInlineResult::fromJSON(CanonicalJSON::parse(CanonicalJSON::write(r.toJSON()))), r);
}

ComparisonUnit unit(int64_t page, int64_t line, std::string text) { return {page, line, std::move(text), std::nullopt, false}; }

TEST(InlinePage, CutsAtTheLimitWithoutSplittingACharacter) {
    std::string text;
    for (int i = 0; i < 15000; ++i) text += "a\xF0\x9F\x98\x80";  // 3 UTF-16 units each
    auto p = ComparisonInline::page({unit(0, 0, text)}, 0, {{19990, 100}}, 20000);
    EXPECT_TRUE(p.truncated);
    // 6,666 whole "a" + pair groups and one more "a": the next pair would cross the limit.
    EXPECT_EQ(unicode::utf16Length(p.text), 19999);
    EXPECT_EQ(p.text.back(), 'a');
    EXPECT_EQ(p.ranges, (R{{19990, 9}}));
}

TEST(InlinePage, LimitZeroGivesEmptyTruncatedText) {
    auto p = ComparisonInline::page({unit(0, 0, "abc")}, 0, {{0, 1}}, 0);
    EXPECT_EQ(p.text, "");
    EXPECT_TRUE(p.ranges.empty());
    EXPECT_TRUE(p.truncated);
}

TEST(InlinePage, RangeAcrossTheSeparatorSplitsPerLineAndOtherPagesOnlyMoveOffsets) {
    // Joined text: "zz\nabc\nde" (zz on page 1); range covers "c\nd".
    auto p = ComparisonInline::page({unit(1, 0, "zz"), unit(0, 0, "abc"), unit(0, 1, "de")}, 0, {{0, 1}, {5, 3}}, 20000);
    EXPECT_EQ(p.text, "abc\nde");
    EXPECT_EQ(p.ranges, (R{{2, 1}, {4, 1}}));
    EXPECT_FALSE(p.truncated);
    EXPECT_EQ(ComparisonInline::page({}, 0, {}, 10), ComparisonInlinePage{});
}

// ---- geometry

const std::string fp(64, 'c');

NormalizedRect box(double x) { return {x, 0.1, 0.01, 0.02}; }

ComparisonLineGeometry lineOf(int64_t line, const std::string& text, bool estimated = false) {
    ComparisonLineGeometry g{line, text, {}, estimated};
    std::u16string u = unicode::toUTF16(text);
    for (size_t i = 0; i < u.size(); ++i)
        if (u[i] != u' ') g.glyphs.push_back({static_cast<int64_t>(i), 1, box(0.0001 * static_cast<double>(i % 1000))});
    return g;
}

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const RedactError& e) {
        return e.description();
    }
    return "";
}

TEST(Geometry, CharacterBoxesForChangedCharacters) {
    ComparisonPageGeometry g{fp, 0, {lineOf(0, "abc def"), lineOf(1, "xyz")}};
    std::vector<ComparisonUnit> units{unit(0, 0, "abc def"), unit(0, 1, "xyz")};
    auto h = ComparisonGeometry::highlights(g, fp, 0, units, {{1, 2}, {6, 3}}, false);
    // "bc" in line 0; "f" + separator + "x" spread over both lines.
    EXPECT_EQ(h.rects, (std::vector<NormalizedRect>{box(0.0001 * 1.0), box(0.0001 * 2.0), box(0.0001 * 6.0), box(0.0)}));
    EXPECT_FALSE(h.approximate);
    EXPECT_EQ(h.unlocated, 0);
}

TEST(Geometry, BlankStretchIsUnlocatedAndMissingGlyphGoesWholeLine) {
    ComparisonPageGeometry g{fp, 0, {lineOf(0, "a   b")}};
    ComparisonUnit u = unit(0, 0, "a   b");
    auto blank = ComparisonGeometry::highlights(g, fp, 0, {u}, {{1, 3}}, false);
    EXPECT_TRUE(blank.rects.empty());
    EXPECT_EQ(blank.unlocated, 1);
    EXPECT_FALSE(blank.approximate);

    g.lines[0].glyphs.pop_back();  // "b" has no box
    u.rect = NormalizedRect{0.1, 0.1, 0.5, 0.05};
    auto whole = ComparisonGeometry::highlights(g, fp, 0, {u}, {{3, 2}}, false);
    EXPECT_EQ(whole.rects, (std::vector<NormalizedRect>{*u.rect}));
    EXPECT_TRUE(whole.approximate);
}

TEST(Geometry, EstimatedOrCoarseBoxesWholeLinesOrCountsUnlocated) {
    ComparisonPageGeometry g{fp, 0, {lineOf(0, "abc", true)}};
    auto h = ComparisonGeometry::highlights(g, fp, 0, {unit(0, 0, "abc")}, {{0, 1}}, false);
    EXPECT_TRUE(h.approximate);
    EXPECT_EQ(h.unlocated, 1);
    g.lines[0].estimated = false;
    ComparisonUnit u = unit(0, 0, "abc");
    u.rect = NormalizedRect{0, 0, 1.00001, 0.1};
    h = ComparisonGeometry::highlights(g, fp, 0, {u}, {{0, 1}}, true);
    EXPECT_EQ(h.rects.size(), 1u);
    EXPECT_TRUE(h.approximate);
}

TEST(Geometry, BoxCapsAt4096And4090) {
    std::string text(10, 'x');
    std::vector<ComparisonUnit> units;
    ComparisonPageGeometry g{fp, 0, {}};
    // 409 lines of 10 boxes = 4090, then one more line of 10 boxes with a line rect.
    for (int i = 0; i < 410; ++i) {
        units.push_back(unit(0, i, text));
        units.back().rect = NormalizedRect{0, 0.001 * i, 0.5, 0.001};
        g.lines.push_back(lineOf(i, text));
    }
    int64_t total = 410 * 11 - 1;
    auto h = ComparisonGeometry::highlights(g, fp, 0, units, {{0, total}}, false);
    EXPECT_EQ(h.rects.size(), 4091u);
    EXPECT_TRUE(h.approximate);
    EXPECT_EQ(h.unlocated, 0);

    // 4096 already: the next line gets nothing.
    std::string longText(4096, 'y');
    std::vector<ComparisonUnit> two{unit(0, 0, longText), unit(0, 1, "zz")};
    two[1].rect = NormalizedRect{0, 0.5, 0.5, 0.01};
    ComparisonPageGeometry g2{fp, 0, {lineOf(0, longText), lineOf(1, "zz")}};
    auto h2 = ComparisonGeometry::highlights(g2, fp, 0, two, {{0, 4096 + 3}}, false);
    EXPECT_EQ(h2.rects.size(), 4096u);
    EXPECT_EQ(h2.unlocated, 1);
    EXPECT_TRUE(h2.approximate);
}

TEST(Geometry, RefusalsTable) {
    const std::string msg = "比較字詞位置與原文不符，請重新比較。";
    ComparisonPageGeometry g{fp, 0, {lineOf(0, "abc"), lineOf(1, "de")}};
    std::vector<ComparisonUnit> units{unit(0, 0, "abc"), unit(0, 1, "de")};
    auto run = [&](ComparisonPageGeometry geo, std::vector<ComparisonUnit> us, R ranges, int64_t page = 0,
                   std::string f = fp) {
        return refusal([&] { ComparisonGeometry::highlights(geo, f, page, us, ranges, false); });
    };
    EXPECT_EQ(run(g, units, {{0, 1}}), "");
    EXPECT_EQ(run(g, units, {{0, 1}}, 0, std::string(64, 'd')), msg);
    EXPECT_EQ(run(g, units, {{0, 1}}, 1), msg);
    EXPECT_EQ(run(g, units, {{0, 0}}), msg);
    EXPECT_EQ(run(g, units, {{0, 2}, {1, 1}}), msg);
    EXPECT_EQ(run(g, units, {{5, 2}}), msg);  // past the joined text of 6
    EXPECT_EQ(run(g, units, {{3, 1}}), "");   // only the separator
    auto dup = g;
    dup.lines[1].line = 0;
    EXPECT_EQ(run(dup, units, {}), msg);
    auto other = units;
    other[0].text = "abd";
    EXPECT_EQ(run(g, other, {{0, 1}}), msg);
    auto badGlyph = g;
    badGlyph.lines[0].glyphs[0].rect = {0.5, 0, 0.500011, 0.1};
    EXPECT_EQ(run(badGlyph, units, {{0, 1}}), msg);
    badGlyph.lines[0].glyphs[0].rect = {0.5, 0, 0.50001, 0.1};
    EXPECT_EQ(run(badGlyph, units, {{0, 1}}), "");
}

}  // namespace
