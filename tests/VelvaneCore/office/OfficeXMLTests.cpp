#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office-package/OfficeXML.h"
#include "VelvaneCore/text-model/TextDistribution.h"

using namespace velvane::core;

namespace {

std::string refusal(const std::string& bytes) {
    try {
        officexml::parsePart(bytes);
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

std::string distributed(const std::string& text, const std::vector<std::string>& pieces) {
    std::string joined;
    for (const std::string& piece : TextGeometry::distribute(text, pieces)) joined += "|" + piece;
    return joined;
}

}  // namespace

TEST(OfficeXML, HostilePartsGiveTheirMessages) {
    const char* entity = "不支援此 XML 編碼或外部實體。";
    const char* broken = "Office XML 損壞，無法安全處理。";
    std::string deep;
    for (int i = 0; i < 10'000; ++i) deep += "<a>";
    for (int i = 0; i < 10'000; ++i) deep += "</a>";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", entity},
        {"<!doctype x><x/>", entity},
        {"<?xml version=\"1.0\"?><!DocType x><x/>", entity},
        {"<x><!-- <!EnTiTy --></x>", entity},
        {"<x>\xff\xfe</x>", entity},
        {"<x>caf\xe9</x>", entity},
        {deep, broken},
        {"<x><y></x>", broken},
        {"", broken},
        {"<x>&undefined;</x>", broken},
        {std::string("<x>a\0b</x>", 10), broken},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        EXPECT_EQ(refusal(bytes), message);
    }
}

TEST(OfficeXML, DeclaredEncodingIsIgnoredAndWhiteSpaceKept) {
    officexml::Document document =
        officexml::parsePart("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><x xml:space=\"preserve\"> 王 &amp; </x>");
    EXPECT_EQ(officexml::stringValue(xmlDocGetRootElement(document.get())), " 王 & ");
    const std::string written = officexml::serialize(document.get());
    EXPECT_NE(written.find("王"), std::string::npos);
    EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos);
}

TEST(OfficeXML, LiteralTextIsNeverMarkup) {
    officexml::Document document = officexml::parsePart("<x><t>old</t></x>");
    xmlNode* t = officexml::query(document.get(), "//*[local-name()='t']").front();
    officexml::setStringValue(t, "&amp; <b>");
    officexml::Document again = officexml::parsePart(officexml::serialize(document.get()));
    EXPECT_EQ(officexml::stringValue(xmlDocGetRootElement(again.get())), "&amp; <b>");
}

TEST(OfficeXML, DescendantsAreInDocumentOrderWithoutRecursion) {
    std::string deep = "<r>";
    for (int i = 0; i < 200; ++i) deep += "<a>";
    for (int i = 0; i < 200; ++i) deep += "</a>";
    deep += "<b/></r>";
    officexml::Document document = officexml::parsePart(deep);
    const auto all = officexml::descendantElements(xmlDocGetRootElement(document.get()));
    ASSERT_EQ(all.size(), 201u);
    EXPECT_EQ(officexml::localName(all.back()), "b");
    EXPECT_EQ(officexml::descendantElements(xmlDocGetRootElement(document.get()), {"b"}).size(), 1u);
}

TEST(TextDistribution, PlacesChangesByTheirNeighbours) {
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases{
        {"abXcd", {"ab", "cd"}, "|ab|Xcd"},
        {"abcdX", {"ab", "cd"}, "|ab|cdX"},
        {"aZd", {"ab", "cd"}, "|aZ|d"},
        {"", {"ab", "cd"}, "||"},
        {"anything", {"one"}, "|anything"},
        {"Xbcd", {"ab", "cd"}, "|Xb|cd"},
        {"王〔已遮蔽〕先生", {"王", "小明", "先生"}, "|王|〔已遮蔽〕|先生"},
        {"e\u0301x", {"e", "\u0301"}, "|e|\u0301x"},
    };
    for (const auto& [text, pieces, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(distributed(text, pieces), expected);
    }
    EXPECT_TRUE(TextGeometry::distribute("", {}).empty());
    try {
        TextGeometry::distribute("x", {});
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "文字沒有可寫回的位置。");
    }
}

TEST(TextDistribution, LongRewritesStillJoinExactly) {
    std::string old(30'000, 'a'), replacement(30'000, 'b');
    const auto pieces = TextGeometry::distribute(replacement, {old.substr(0, 10'000), old.substr(10'000)});
    EXPECT_EQ(pieces[0] + pieces[1], replacement);
}

#include "VelvaneCore/office/OfficeSupplementalText.h"

TEST(OfficeSupplementalText, LocationsOutsideTheBodyAreSupplemental) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"xlsx", "工作表「A」 · B2", false},
        {"xlsx", "工作表「A」（隱藏） · B2", true},
        {"xlsx", "儲存格註解 1", true},
        {"docx", "本文／表格 · 段落 3", false},
        {"docx", "本文／表格 · 描述", true},
        {"docx", "頁首1 · 段落 1", true},
        {"pptx", "投影片 2 · 段落 1", false},
        {"pptx", "投影片 2 · 表格 1 列 2 欄 3 · 段落 4", false},
        {"pptx", "投影片 3（隱藏） · 段落 1", true},
        {"pptx", "投影片 3 · 備忘稿 · 段落 1", true},
        {"txt", "第 1 行", false},
    };
    for (const auto& [ext, location, expected] : cases) {
        SCOPED_TRACE(location);
        EXPECT_EQ(OfficeSupplementalText::isSupplemental(DocumentUnit{0, location, "x", {}, {}, {}}, ext), expected);
    }
    EXPECT_TRUE(OfficeSupplementalText::isSupplemental(DocumentUnit{0, "第 1 行", "x", {}, "隱藏列", {}}, "txt"));
    EXPECT_EQ(OfficeSupplementalText::columnNumber("XFD"), 16'384);
}

TEST(OfficeSupplementalText, HiddenColumnsAndCells) {
    officexml::Document sheet = officexml::parsePart(
        "<worksheet><cols><col min=\"3\" max=\"5\" hidden=\"1\"/><col min=\"27\" max=\"27\" width=\"0\"/>"
        "<col min=\"0\" max=\"2\" hidden=\"true\"/><col min=\"9\" max=\"16385\" hidden=\"1\"/><col min=\"8\" max=\"7\" hidden=\"1\"/>"
        "</cols><sheetData><row ht=\"0\"><c r=\"A1\"/></row><row><c r=\"AA7\"/><c/></row></sheetData></worksheet>");
    const std::set<int> hidden = OfficeSupplementalText::hiddenColumns(sheet.get());
    EXPECT_EQ(hidden, (std::set<int>{3, 4, 5, 27}));
    const auto cells = officexml::query(sheet.get(), "//*[local-name()='c']");
    EXPECT_EQ(OfficeSupplementalText::cellHint(cells[0], hidden, false), "隱藏列");
    EXPECT_EQ(OfficeSupplementalText::cellHint(cells[1], hidden, false), "隱藏欄");
    EXPECT_EQ(OfficeSupplementalText::cellHint(cells[1], hidden, true), "隱藏工作表");
    EXPECT_FALSE(OfficeSupplementalText::cellHint(cells[2], hidden, false));
}
