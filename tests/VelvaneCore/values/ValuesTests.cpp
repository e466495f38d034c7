// Errors, kinds, recognised text, geometry and masks in their stored form.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

using namespace velvane::core;
using nlohmann::json;

TEST(PIIKindTest, RawValuesAreExactAndOrdered) {
    const char* expected[] = {"name", "organization", "nationalID", "address", "phone", "email",
                              "birthDate", "account", "passport", "businessID", "licensePlate", "location"};
    for (size_t i = 0; i < piikind::allCases.size(); ++i) {
        EXPECT_EQ(piikind::rawValue(piikind::allCases[i]), expected[i]);
        EXPECT_EQ(piikind::fromRawValue(expected[i]), piikind::allCases[i]);
        EXPECT_EQ(piikind::decode(json(expected[i])), piikind::allCases[i]);
    }
    for (const char* bad : {"Name", "NAME", " name", "nationalId", "", "birthdate"}) {
        EXPECT_FALSE(piikind::fromRawValue(bad).has_value()) << bad;
        EXPECT_THROW(piikind::decode(json(bad)), JSONFieldError) << bad;
    }
    EXPECT_EQ(piikind::displayName(PIIKind::nationalID), "身分證／居留證號");
    EXPECT_EQ(piikind::displayName(PIIKind::organization), "組織／機構");
    EXPECT_EQ(RedactError::message("").description(), "");
}

TEST(GeometryTest, Validity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { Rect r; bool valid; } cases[] = {
        {{0, 0, 1, 1}, true},        {{0.1, 0.2, 0.3, 0.4}, true}, {{0.5, 0, 0.6, 0.1}, false},
        {{0, 0, 0, 0.1}, false},     {{0, 0, 0.1, -0.1}, false},   {{nan, 0, 0.1, 0.1}, false},
        {{0, 0, inf, 0.1}, false},   {{-0.01, 0, 0.1, 0.1}, false}, {{0, 0.5, 0.1, 0.5}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(geometry::isValidRect(c.r), c.valid) << c.r.x << "," << c.r.width;
}

TEST(GeometryTest, FlipAndPadding) {
    Rect r{0.1, 0.2, 0.3, 0.4};
    Rect f = geometry::flippedVertically(r);
    EXPECT_DOUBLE_EQ(f.y, 1 - 0.6);
    Rect back = geometry::flippedVertically(f);
    EXPECT_NEAR(back.y, r.y, 1e-15);

    Rect same = geometry::paddedRect(r, 100, 200, 0);
    EXPECT_EQ(same, r);
    Rect grown = geometry::paddedRect(r, 100, 200, 10);
    EXPECT_NEAR(grown.x, 0.0, 1e-12);
    EXPECT_NEAR(grown.width, 0.5, 1e-12);
    EXPECT_NEAR(grown.y, 0.15, 1e-12);
    EXPECT_NEAR(grown.height, 0.5, 1e-12);
    Rect edge = geometry::paddedRect({0, 0, 1, 0.5}, 100, 100, 5);  // cut off at the page edges
    EXPECT_NEAR(edge.x, 0, 1e-12);
    EXPECT_NEAR(edge.width, 1, 1e-12);
    EXPECT_NEAR(edge.height, 0.55, 1e-12);
}

TEST(TextRegionTest, SubregionKeepsWholeGlyphsAndRebases) {
    // "A😀BC": the emoji takes two UTF-16 units.
    TextRegion region{"r1", 2, "A😀BC", {0.1, 0.1, 0.5, 0.1}, 0.9f,
                      {{{0, 1}, {0.1, 0.1, 0.1, 0.1}}, {{1, 2}, {0.2, 0.1, 0.1, 0.1}},
                       {{3, 1}, {0.3, 0.1, 0.1, 0.1}}, {{4, 1}, {0.4, 0.1, 0.1, 0.1}}},
                      false, std::string("姓名")};
    TextRegion whole = region.subregion("w", {0, 5});
    EXPECT_EQ(whole.glyphs, region.glyphs);
    TextRegion tail = region.subregion("t", {1, 3});
    EXPECT_EQ(tail.text, "😀B");
    ASSERT_EQ(tail.glyphs.size(), 2u);
    EXPECT_EQ(tail.glyphs[0].range, (TextRange{0, 2}));
    EXPECT_EQ(tail.glyphs[1].range, (TextRange{2, 1}));
    EXPECT_EQ(tail.bounds, region.bounds);
    EXPECT_EQ(tail.fieldLabel, region.fieldLabel);
    TextRegion cut = region.subregion("c", {4, 1});
    EXPECT_EQ(cut.text, "C");
    TextRegion empty = region.subregion("e", {0, 0});
    EXPECT_TRUE(empty.glyphs.empty());
    EXPECT_EQ(empty.bounds, region.bounds);
}

TEST(TextRegionTest, StoredFormRoundTripsAndRequiresKeys) {
    TextRegion region{"r", 0, "王小明", {0, 0, 0.5, 0.25}, 0.5f, {{{0, 1}, {0, 0, 0.1, 0.25}}}, true, std::nullopt};
    json stored = region.toJSON();
    EXPECT_FALSE(stored.contains("fieldLabel"));
    EXPECT_EQ(CanonicalJSON::write(stored),
              R"({"bounds":[[0,0],[0.5,0.25]],"confidence":0.5,"estimated":true,"glyphs":[{"bounds":[[0,0],[0.1,0.25]],"range":[0,1]}],"id":"r","page":0,"text":"王小明"})");
    EXPECT_EQ(TextRegion::fromJSON(stored), region);
    for (const char* key : {"id", "page", "text", "bounds", "confidence", "glyphs", "estimated"}) {
        json broken = stored;
        broken.erase(key);
        EXPECT_THROW(TextRegion::fromJSON(broken), JSONFieldError) << key;
    }
    json extra = stored;
    extra["unknown"] = 1;
    EXPECT_EQ(TextRegion::fromJSON(extra), region);
}

TEST(MaskTest, EffectivePadding) {
    Mask m;
    m.kind = PIIKind::name;
    for (auto [stored, drawn] : {std::pair{0.0, 3.0}, {2.0, 3.0}, {8.0, 8.0}}) {
        m.padding = stored;
        EXPECT_EQ(m.effectivePadding(), drawn);
    }
    m.kind.reset();
    m.padding = 0;
    EXPECT_EQ(m.effectivePadding(), 0);
}

TEST(MaskTest, StoredFormHasExactKeys) {
    Mask m{*UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), 1, {0.1, 0.2, 0.3, 0.4}, std::nullopt,
           "手動", true, std::nullopt, 0, std::nullopt, std::nullopt};
    json stored = m.toJSON();
    std::vector<std::string> keys;
    for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"bounds", "enabled", "id", "padding", "page", "reason"}));
    EXPECT_EQ(stored["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(Mask::fromJSON(stored), m);

    Mask full = m;
    full.kind = PIIKind::licensePlate;
    full.replacement = "〔車牌〕";
    full.originalText = "ABC-1234";
    full.context = "車號 ABC-1234";
    EXPECT_EQ(Mask::fromJSON(full.toJSON()), full);

    for (const char* key : {"id", "page", "bounds", "reason", "enabled", "padding"}) {
        json broken = stored;
        broken.erase(key);
        EXPECT_THROW(Mask::fromJSON(broken), JSONFieldError) << key;
    }
    json badKind = stored;
    badKind["kind"] = "Name";
    EXPECT_THROW(Mask::fromJSON(badKind), JSONFieldError);
}
