#include <gtest/gtest.h>

#include "../records/TestFolder.h"
#include "Fixtures.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

using nlohmann::json;

TextGlyph glyph(Rect bounds) { return TextGlyph{TextRange{0, 1}, bounds}; }

void expectRect(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

TEST(AnalysisIssue, BoundsFromARegion) {
    struct Case {
        const char* name;
        Rect regionBounds;
        std::vector<TextGlyph> glyphs;
        Rect expected;
    } cases[] = {
        {"no glyphs, valid box", {0.1, 0.2, 0.3, 0.1}, {}, {0.1, 0.2, 0.3, 0.1}},
        {"no glyphs, zero width", {0.1, 0.2, 0, 0.1}, {}, {0, 0, 1, 1}},
        {"glyphs joined", {0.5, 0.5, 0.1, 0.1},
         {glyph({0.10, 0.10, 0.05, 0.05}), glyph({0.20, 0.12, 0.05, 0.05})}, {0.10, 0.10, 0.15, 0.07}},
        {"glyph past the edge, region valid", {0.5, 0.5, 0.1, 0.1}, {glyph({0.98, 0.1, 0.05, 0.05})},
         {0.5, 0.5, 0.1, 0.1}},
        {"glyph past the edge, region invalid", {0.5, 0.5, 0.6, 0.1}, {glyph({0.98, 0.1, 0.05, 0.05})},
         {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        TextRegion r = testing::region(3, c.regionBounds, "文字");
        r.glyphs = c.glyphs;
        AnalysisIssue issue = AnalysisIssue::fromRegion(AnalysisIssue::Kind::pageSuggestion, r, "原因");
        SCOPED_TRACE(c.name);
        expectRect(issue.bounds, c.expected);
        EXPECT_EQ(issue.page, 3);
        EXPECT_EQ(issue.text, "文字");
        EXPECT_EQ(issue.reason, "原因");
        EXPECT_EQ(issue.kind, AnalysisIssue::Kind::pageSuggestion);
        EXPECT_EQ(issue.resolution, AnalysisIssue::Resolution::pending);
    }
}

TEST(AnalysisIssue, ProcessingFailuresOnePerRegionInOrder) {
    auto result = DetectionReviewResult::processingFailures({testing::region(1), testing::region(2)}, "未完成");
    EXPECT_TRUE(result.masks.empty());
    ASSERT_EQ(result.issues.size(), 2u);
    EXPECT_EQ(result.issues[0].page, 1);
    EXPECT_EQ(result.issues[1].page, 2);
    EXPECT_NE(result.issues[0].id, result.issues[1].id);
    EXPECT_EQ(result.issues[0].kind, AnalysisIssue::Kind::processingFailure);
    EXPECT_TRUE(DetectionReviewResult::processingFailures({}, "x").issues.empty());
}

TEST(AnalysisIssue, JSONForm) {
    AnalysisIssue issue = testing::issue(4);
    issue.resolution = AnalysisIssue::Resolution::regionRedacted;
    json encoded = issue.toJSON();
    EXPECT_EQ(encoded["id"], issue.id.uuidString());
    EXPECT_EQ(encoded["bounds"], json::parse("[[0,0],[1,1]]"));
    EXPECT_EQ(encoded["kind"], "processingFailure");
    EXPECT_EQ(encoded["resolution"], "regionRedacted");
    EXPECT_EQ(AnalysisIssue::fromJSON(encoded), issue);

    json noKind = encoded;
    noKind.erase("kind");
    AnalysisIssue kindless = AnalysisIssue::fromJSON(noKind);
    EXPECT_FALSE(kindless.kind);
    EXPECT_FALSE(kindless.toJSON().contains("kind"));
    noKind["kind"] = nullptr;
    EXPECT_FALSE(AnalysisIssue::fromJSON(noKind).kind);

    json lowerID = encoded;
    lowerID["id"] = issue.id.lowercaseString();
    EXPECT_EQ(AnalysisIssue::fromJSON(lowerID).id, issue.id);

    for (const char* key : {"id", "page", "bounds", "text", "reason", "resolution"}) {
        json broken = encoded;
        broken.erase(key);
        EXPECT_THROW(AnalysisIssue::fromJSON(broken), JSONFieldError) << key;
    }
    struct Bad {
        const char* key;
        json value;
    } bad[] = {{"resolution", "regionRedaction"}, {"kind", "other"}, {"id", "not-a-uuid"}, {"page", "4"}};
    for (const Bad& b : bad) {
        json broken = encoded;
        broken[b.key] = b.value;
        EXPECT_THROW(AnalysisIssue::fromJSON(broken), JSONFieldError) << b.key;
    }
}

}  // namespace
}  // namespace velvane::core
