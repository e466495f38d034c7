#include <gtest/gtest.h>

#include "TestFolder.h"
#include "VelvaneCore/jobs/DocumentOutline.h"
#include "VelvaneCore/jobs/OutlineSuggestions.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {
namespace {

using nlohmann::json;
using testing::thrownMessage;

const std::string fingerprint(64, 'c');
const std::string formatText = "文件目錄格式無效。";
const std::string entryText = "目錄標題、頁碼或層級無效；第一筆須為第一層，往下不可跳級。";
const std::string mapText = "目錄目的頁對應無效。";

OutlineItem item(int64_t page, int64_t level, std::string title = "標題") {
    return OutlineItem{UUID::random().uuidString(), std::move(title), page, level};
}

DocumentOutline outline(std::vector<OutlineItem> items, int64_t pageCount = 10) {
    DocumentOutline o(fingerprint, pageCount);
    o.items = std::move(items);
    return o;
}

TEST(DocumentOutline, RecordChecks) {
    EXPECT_EQ(thrownMessage([] { outline({}, 1).validate(); }), "");
    EXPECT_EQ(thrownMessage([] { outline({}, 100000).validate(); }), "");
    EXPECT_EQ(thrownMessage([] { outline({}, 0).validate(); }), formatText);
    EXPECT_EQ(thrownMessage([] { outline({}, 100001).validate(); }), formatText);

    auto with = [](auto change) {
        DocumentOutline o = outline({});
        change(o);
        return thrownMessage([&] { o.validate(); });
    };
    EXPECT_EQ(with([](DocumentOutline& o) { o.version = 2; }), formatText);
    EXPECT_EQ(with([](DocumentOutline& o) { o.revision = -1; }), formatText);
    EXPECT_EQ(with([](DocumentOutline& o) { o.revision = 2147483648; }), formatText);
    EXPECT_EQ(with([](DocumentOutline& o) { o.revision = 2147483647; }), "");
    EXPECT_EQ(with([](DocumentOutline& o) { o.fingerprint = std::string(63, 'c'); }), formatText);
    EXPECT_EQ(with([](DocumentOutline& o) { o.fingerprint = std::string(62, 'c') + "ｃ"; }), formatText);
    // One spelling per document: the fingerprint names the outline's file.
    EXPECT_EQ(with([](DocumentOutline& o) { o.fingerprint = std::string(64, 'C'); }), formatText);
}

TEST(DocumentOutline, ItemCountIsCheckedBeforeAnyEntry) {
    std::vector<OutlineItem> items;
    for (int i = 0; i < 2000; ++i) items.push_back(item(0, 1));
    EXPECT_EQ(thrownMessage([&] { outline(items).validate(); }), "");
    items.push_back(item(-5, 9));  // a bad entry, but the count fails first
    EXPECT_EQ(thrownMessage([&] { outline(items).validate(); }), formatText);
}

TEST(DocumentOutline, EntryChecks) {
    OutlineItem duplicate = item(0, 1);
    EXPECT_EQ(thrownMessage([&] { outline({duplicate, duplicate}).validate(); }), formatText);

    std::string title200(200, 'x');
    std::string title201AstralLast(199, 'x');
    title201AstralLast += "😀";  // two UTF-16 code units
    struct Case {
        const char* name;
        std::vector<OutlineItem> items;
        bool valid;
    } cases[] = {
        {"levels 1 2 3 1 2", {item(0, 1), item(1, 2), item(2, 3), item(3, 1), item(4, 2)}, true},
        {"first at level 2", {item(0, 2)}, false},
        {"1 then 3", {item(0, 1), item(1, 3)}, false},
        {"level 7", {item(0, 1), item(0, 2), item(0, 3), item(0, 4), item(0, 5), item(0, 6), item(0, 7)}, false},
        {"level 0", {item(0, 0)}, false},
        {"page equal to count", {item(10, 1)}, false},
        {"negative page", {item(-1, 1)}, false},
        {"id not a UUID", {OutlineItem{"chapter-1", "標題", 0, 1}}, false},
        {"200 code units", {item(0, 1, title200)}, true},
        {"201 code units", {item(0, 1, title201AstralLast)}, false},
        {"spaces only", {item(0, 1, "  \u3000 ")}, false},
        {"spaces around", {item(0, 1, " 第一章 ")}, true},
        {"tab inside", {item(0, 1, "第一\t章")}, false},
        {"format character", {item(0, 1, "第一\u200b章")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage([&] { outline(c.items).validate(); }), c.valid ? "" : entryText) << c.name;
}

TEST(DocumentOutline, RemappingLiftsChildrenOfRemovedEntries) {
    OutlineItem a = item(0, 1, "甲"), b = item(1, 2, "乙"), c = item(2, 2, "丙");
    DocumentOutline source = outline({a, b, c}, 3);
    source.revision = 9;
    DocumentOutline result = source.remapped({1, 2}, std::string(64, 'd'));
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[0], (OutlineItem{b.id, "乙", 0, 1}));
    EXPECT_EQ(result.items[1], (OutlineItem{c.id, "丙", 1, 1}));
    EXPECT_EQ(result.revision, 0);
    EXPECT_EQ(result.pageCount, 2);
    EXPECT_EQ(result.fingerprint, std::string(64, 'd'));

    // A reordered map carries the pages along and keeps the levels.
    DocumentOutline reordered = outline({a, b}, 3).remapped({2, 1, 0}, fingerprint);
    EXPECT_EQ(reordered.items[0].page, 2);
    EXPECT_EQ(reordered.items[1].page, 1);
    EXPECT_EQ(reordered.items[1].level, 2);
}

TEST(DocumentOutline, RemappingRefusesBadMaps) {
    DocumentOutline source = outline({item(0, 1)}, 3);
    EXPECT_EQ(thrownMessage([&] { source.remapped({0, 0}, fingerprint); }), mapText);
    EXPECT_EQ(thrownMessage([&] { source.remapped({3}, fingerprint); }), mapText);
    EXPECT_EQ(thrownMessage([&] { source.remapped({}, fingerprint); }), mapText);
    EXPECT_EQ(thrownMessage([&] { source.remapped({0}, "not a fingerprint"); }), formatText);
}

TEST(DocumentOutline, JSONRoundTripRequiresEveryKey) {
    DocumentOutline source = outline({item(1, 1, " 前言 ")}, 4);
    source.revision = 3;
    json encoded = source.toJSON();
    EXPECT_EQ(DocumentOutline::fromJSON(encoded), source);
    for (const char* key : {"version", "fingerprint", "pageCount", "revision", "items"}) {
        json broken = encoded;
        broken.erase(key);
        EXPECT_THROW(DocumentOutline::fromJSON(broken), JSONFieldError) << key;
    }
    for (const char* key : {"id", "title", "page", "level"}) {
        json broken = encoded;
        broken["items"][0].erase(key);
        EXPECT_THROW(DocumentOutline::fromJSON(broken), JSONFieldError) << key;
    }
}

struct Expected {
    std::string title;
    int64_t level;
    std::string reason;
};

std::vector<Expected> found(std::string_view text, int64_t limit = 100) {
    std::vector<Expected> result;
    for (const OutlineCandidate& c : OutlineSuggestions::candidates(text, 4, limit)) {
        EXPECT_EQ(c.item.page, 4);
        EXPECT_TRUE(UUID::parse(c.item.id).has_value());
        result.push_back({c.item.title, c.item.level, c.reason});
    }
    return result;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.title == b.title && a.level == b.level && a.reason == b.reason;
}

std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << e.title << "/" << e.level << "/" << e.reason;
}

TEST(OutlineSuggestions, Candidates) {
    const std::string title = "文件標題", exhibit = "證物／附件", chapter = "章節";
    struct Case {
        const char* text;
        std::vector<Expected> expected;
    } cases[] = {
        {"臺灣臺北地方法院\n民事判決", {{"臺灣臺北地方法院民事判決", 1, title}}},
        {"臺灣臺北地方法院\r\n民事判決", {{"臺灣臺北地方法院民事判決", 1, title}}},
        {"臺灣臺北地方法院\n\n民事判決", {{"民事判決", 1, title}}},
        {"臺灣高等法院臺中分院 刑事判決", {{"臺灣高等法院臺中分院 刑事判決", 1, title}}},
        {"原證1：買賣契約書", {{"原證1：買賣契約書", 2, exhibit}}},
        {"壹、事實", {{"壹、事實", 2, chapter}}},
        {"一、", {}},
        {"臺灣臺北地方法院", {}},
        {"  民事判決  \n民事 判決", {{"民事判決", 1, title}}},
        {"壹、事實\u2028附件二", {{"壹、事實", 2, chapter}, {"附件二", 2, exhibit}}},
        {"一般的句子。\n貳、理由", {{"貳、理由", 2, chapter}}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
}

TEST(OutlineSuggestions, Limits) {
    EXPECT_TRUE(OutlineSuggestions::candidates("民事判決", -1, 10).empty());
    EXPECT_TRUE(OutlineSuggestions::candidates("民事判決", 0, 0).empty());
    EXPECT_EQ(found("壹、事實\n貳、理由", 1), (std::vector<Expected>{{"壹、事實", 2, "章節"}}));

    std::string many;
    for (int i = 1; i <= 2100; ++i) many += "附件" + std::to_string(i) + "\n";
    EXPECT_EQ(OutlineSuggestions::candidates(many, 0, 5000).size(), 2001u);
}

}  // namespace
}  // namespace velvane::core
