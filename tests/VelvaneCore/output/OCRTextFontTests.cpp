#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "OutputTools.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/OCRTextFont.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using outputtest::errorOf;

namespace {

uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}
uint16_t be16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

struct Table {
    std::string tag;
    uint32_t checksum, offset, length;
};
std::vector<Table> directory(const std::string& font) {
    std::vector<Table> tables;
    for (size_t i = 0; i < be16(font, 4); ++i) {
        size_t e = 12 + 16 * i;
        tables.push_back({font.substr(e, 4), be32(font, e + 4), be32(font, e + 8), be32(font, e + 12)});
    }
    return tables;
}
std::string table(const std::string& font, const std::string& tag) {
    for (const auto& t : directory(font))
        if (t.tag == tag) return font.substr(t.offset, t.length);
    return {};
}

const uint32_t templateGlyphBytes = 24;  // the template's glyf table

}  // namespace

TEST(OCRTextFont, TablesFollowTheCharacterCount) {
    struct Case {
        std::map<uint32_t, uint32_t> characters;
        uint32_t glyphs;
        std::vector<uint32_t> loca;
    } cases[] = {
        {{}, 2, {0, 0, templateGlyphBytes}},
        {{{U'A', 1}}, 2, {0, 0, templateGlyphBytes}},
        {{{U'A', 1}, {U'中', 2}, {0x20000, 3}}, 4, {0, 0, templateGlyphBytes, 2 * templateGlyphBytes, 3 * templateGlyphBytes}},
    };
    for (const auto& c : cases) {
        std::string font = buildOCRTextFont(c.characters);
        SCOPED_TRACE(c.characters.size());
        EXPECT_EQ(font.size() % 4, 0u);
        EXPECT_EQ(trueTypeChecksum(font), 0xB1B0AFBAu);
        EXPECT_EQ(font.substr(0, 12), outputtest::readBytes(OCRTextFontResources::bundled().fontTemplate).substr(0, 12));
        auto dir = directory(font);
        ASSERT_EQ(dir.size(), 10u);
        for (size_t i = 1; i < dir.size(); ++i) EXPECT_LT(dir[i - 1].tag, dir[i].tag);
        EXPECT_EQ(dir[0].tag, "OS/2");
        for (const auto& t : dir) {
            EXPECT_EQ(t.offset % 4, 0u) << t.tag;
            if (t.tag != "head") {
                EXPECT_EQ(trueTypeChecksum(font.substr(t.offset, t.length)), t.checksum) << t.tag;
            }
        }
        EXPECT_EQ(be16(table(font, "maxp"), 4), c.glyphs);
        EXPECT_EQ(be16(table(font, "hhea"), 34), c.glyphs);
        EXPECT_EQ(be32(table(font, "post"), 0), 0x00030000u);
        EXPECT_EQ(be16(table(font, "head"), 50), 1u);
        std::string hmtx = table(font, "hmtx");
        ASSERT_EQ(hmtx.size(), 4 * c.glyphs);
        EXPECT_EQ(be16(hmtx, 0), 0u);
        for (uint32_t g = 1; g < c.glyphs; ++g) EXPECT_EQ(be16(hmtx, 4 * g), 1024u);
        std::string loca = table(font, "loca");
        ASSERT_EQ(loca.size(), 4 * c.loca.size());
        for (size_t i = 0; i < c.loca.size(); ++i) EXPECT_EQ(be32(loca, 4 * i), c.loca[i]);
        EXPECT_EQ(table(font, "glyf").size(), (c.glyphs - 1) * templateGlyphBytes);
        std::string cmap = table(font, "cmap");
        EXPECT_EQ(be32(cmap, 20 + 4), 16 + 12 * c.characters.size());
        EXPECT_EQ(be32(cmap, 20 + 12), c.characters.size());
        std::string name = table(font, "name");
        EXPECT_EQ(be16(name, 4), 102u);
        std::vector<uint16_t> ids;
        for (int r = 0; r < be16(name, 2); ++r) ids.push_back(be16(name, 6 + 12 * r + 6));
        EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3, 4, 6, 13, 14}));
    }
}

TEST(OCRTextFont, GroupsFollowScalarValuesNotFirstAppearance) {
    std::string cmap = table(buildOCRTextFont({{U'中', 1}, {U'A', 2}, {0x20000, 3}}), "cmap");
    std::vector<std::array<uint32_t, 3>> groups;
    for (size_t g = 0; g < 3; ++g) {
        size_t at = 20 + 16 + 12 * g;
        groups.push_back({be32(cmap, at), be32(cmap, at + 4), be32(cmap, at + 8)});
    }
    EXPECT_EQ(groups, (std::vector<std::array<uint32_t, 3>>{{0x41, 0x41, 2}, {0x4E2D, 0x4E2D, 1}, {0x20000, 0x20000, 3}}));
}

TEST(OCRTextFont, FreeTypeLoadsItWithOneGlyphPerCharacter) {
    std::map<uint32_t, uint32_t> characters{{U'王', 1}, {U'a', 2}, {0x20000, 3}, {U'，', 4}};
    std::string font = buildOCRTextFont(characters);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()), FT_Long(font.size()), 0, &face), 0);
    EXPECT_EQ(face->num_glyphs, 5);
    EXPECT_STREQ(face->family_name, "OstrellOCR");
    for (const auto& [scalar, cid] : characters) EXPECT_EQ(FT_Get_Char_Index(face, scalar), cid) << scalar;
    EXPECT_EQ(FT_Get_Char_Index(face, U'b'), 0u);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(OCRTextFont, RefusesBrokenOrMissingResources) {
    velvane::testsupport::TemporaryFolder folder;
    auto bundled = OCRTextFontResources::bundled();
    std::string good = outputtest::readBytes(bundled.fontTemplate);
    outputtest::writeBytes(folder / "short.ttf", good.substr(0, 571));
    outputtest::writeBytes(folder / "long.ttf", good + '\0');
    std::string noGlyf = good;
    noGlyf.replace(12 + 16 * 2, 4, "glyg");  // the directory's third entry is glyf
    outputtest::writeBytes(folder / "noglyf.ttf", noGlyf);
    std::string outside = good;
    outside[12 + 16 * 3 + 8] = char(0x7F);  // head's offset far beyond the file
    outputtest::writeBytes(folder / "outside.ttf", outside);
    struct Case {
        OCRTextFontResources resources;
        const char* message;
    } cases[] = {
        {{folder / "short.ttf", bundled.licence}, "搜尋字型模板損壞。"},
        {{folder / "long.ttf", bundled.licence}, "搜尋字型模板損壞。"},
        {{folder / "noglyf.ttf", bundled.licence}, "搜尋字型模板損壞。"},
        {{folder / "outside.ttf", bundled.licence}, "搜尋字型模板損壞。"},
        {{folder / "absent.ttf", bundled.licence}, "搜尋字型無法建立。"},
        {{bundled.fontTemplate, folder / "absent.txt"}, "搜尋字型授權缺失。"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { buildOCRTextFont({}, c.resources); }), c.message);
    std::map<uint32_t, uint32_t> tooMany;
    for (uint32_t i = 0; i < 65535; ++i) tooMany[0x4E00 + i] = i + 1;
    EXPECT_EQ(errorOf([&] { buildOCRTextFont(tooMany); }), "搜尋字型無法建立。");
}
