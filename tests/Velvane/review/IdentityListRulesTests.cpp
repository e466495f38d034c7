#include <gtest/gtest.h>

#include "Velvane/review/rules/IdentityListRules.h"
#include "Velvane/review/rules/SheetEntries.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/review/AllowedOrganizationList.h"
#include "tests/Velvane/review/ReviewRulesFixture.h"

namespace velvane::app {
namespace {

using core::PIIKind;
using core::ReviewGroup;
using core::UUID;
using testsupport::group;

struct ListFixture {
    ReviewGroup wang = group(PIIKind::name, "王小明", "王○明①", {0, 1});
    ReviewGroup lee = group(PIIKind::name, "Lee Ann", "L○①", {0});
    ReviewGroup court = group(PIIKind::organization, "士林地方法院", std::nullopt, {2});
    ReviewGroup box = group(std::nullopt, "補充", std::nullopt, {1});
    std::vector<ReviewGroup> groups() const { return {wang, lee, court, box}; }
    std::map<UUID, std::string> roles() const { return {{wang.id, "被告"}, {lee.id, ""}}; }
    static std::string code(const ReviewGroup& g) { return g.replacement.value_or("〔已遮蔽〕"); }
};

identitylist::Filter filter(std::string query, std::string category = "all", bool attention = false) {
    identitylist::Filter f;
    f.query = std::move(query);
    f.category = std::move(category);
    f.attention = attention;
    return f;
}

std::vector<std::string> canonicals(const std::vector<ReviewGroup>& groups) {
    std::vector<std::string> result;
    for (const auto& g : groups) result.push_back(g.canonical);
    return result;
}

TEST(IdentityListRules, Results) {
    ListFixture f;
    struct Case {
        std::string name;
        identitylist::Filter filter;
        std::set<UUID> pending;
        std::vector<std::string> expected;
    };
    std::set<UUID> pendingLee{f.lee.id};
    std::vector<Case> cases{
        {"everything", filter(""), {}, {"王小明", "Lee Ann", "士林地方法院", "補充"}},
        {"attention keeps pending persons", filter("", "all", true), pendingLee, {"Lee Ann"}},
        {"a query of spaces filters nothing", filter("   "), {}, {"王小明", "Lee Ann", "士林地方法院", "補充"}},
        {"capital letters find small letters", filter("LEE ANN"), {}, {"Lee Ann"}},
        {"by output code", filter("○明"), {}, {"王小明"}},
        {"by role", filter("被告"), {}, {"王小明"}},
        {"by kind display name", filter("組織"), {}, {"士林地方法院"}},
        {"a manual group is not found by its label", filter("補標"), {}, {}},
        {"an output code of a status word", filter("已遮蔽"), {}, {"士林地方法院", "補充"}},
        {"category manual", filter("", "manual"), {}, {"補充"}},
        {"category name", filter("", "name"), {}, {"王小明", "Lee Ann"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicals(identitylist::results(f.groups(), c.filter, c.pending, f.roles(), &ListFixture::code)),
                  c.expected)
            << c.name;
}

TEST(IdentityListRules, DetailGroupAndSelectionPruning) {
    ListFixture f;
    auto all = f.groups();
    // Two rows selected, then a query hides one: only the visible one stays and is shown.
    std::set<UUID> selection{f.wang.id, f.lee.id};
    EXPECT_FALSE(identitylist::detailGroup(all, selection, false));
    auto filtered = identitylist::results(all, filter("王"), {}, f.roles(), &ListFixture::code);
    selection = identitylist::prunedSelection(selection, filtered);
    EXPECT_EQ(selection, std::set<UUID>{f.wang.id});
    ASSERT_TRUE(identitylist::detailGroup(filtered, selection, false));
    EXPECT_EQ(identitylist::detailGroup(filtered, selection, false)->id, f.wang.id);

    // One result under attention is shown without a selection; not so with attention off.
    std::vector<ReviewGroup> one{f.lee};
    EXPECT_EQ(identitylist::detailGroup(one, {}, true)->id, f.lee.id);
    EXPECT_FALSE(identitylist::detailGroup(one, {}, false));
    EXPECT_FALSE(identitylist::detailGroup(all, {}, true));
    // A hidden selected id does not count as the one selection.
    EXPECT_FALSE(identitylist::detailGroup(filtered, {f.lee.id}, false));
}

TEST(IdentityListRules, TextsOfCells) {
    ListFixture f;
    EXPECT_EQ(identitylist::emptyText(true, {}), "目前沒有待確認人物");
    EXPECT_EQ(identitylist::emptyText(false, {}), "沒有符合的項目");
    EXPECT_EQ(identitylist::emptyText(true, {f.lee.id}), "沒有符合的項目");
    auto mixed = f.wang;
    mixed.occurrences[1].enabled = false;
    EXPECT_EQ(identitylist::countCell(mixed), "1／2");
    EXPECT_EQ(identitylist::kindAndRole(f.wang, "被告"), "姓名 · 被告");
    EXPECT_EQ(identitylist::kindAndRole(f.box, ""), "補標");
    EXPECT_EQ(identitylist::roleScopeNote(std::nullopt), "角色只套用於這份文件。");
    core::ProjectBinding binding;
    binding.needsConfirmation = true;
    EXPECT_EQ(identitylist::roleScopeNote(binding), "請先在案件中確認同名人物的對應。");
    binding.needsConfirmation = false;
    EXPECT_EQ(identitylist::roleScopeNote(binding), "同案文件共用這個人物的角色。");
}

TEST(SheetEntries, AssignmentChoicesOfferPersonIdentitiesOnly) {
    core::CaseProject project;
    project.name = "民事案";
    auto identity = [](std::optional<PIIKind> kind, std::string canonical, int64_t number, std::string token,
                       std::optional<std::string> role) {
        core::ProjectIdentity i;
        i.id = UUID::random();
        i.kind = kind;
        i.canonical = std::move(canonical);
        i.number = number;
        i.token = std::move(token);
        i.role = std::move(role);
        return i;
    };
    project.identities = {identity(PIIKind::name, "王小明", 1, "P001", "被告"),
                          identity(PIIKind::organization, "士林地方法院", 2, "O002", std::nullopt),
                          identity(std::nullopt, "框", 3, "M003", std::nullopt),
                          identity(PIIKind::name, "林大同", 4, "P004", std::nullopt)};
    auto entries = sheetentries::assignmentChoices(project);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, project.identities[0].id);
    EXPECT_EQ(entries[0].text, "王小明 → " + project.identities[0].readableLabel() + " · 被告");
    EXPECT_EQ(entries[1].text, "林大同 → " + project.identities[3].readableLabel());
    EXPECT_NE(entries[1].text.find(" → 林"), std::string::npos);
    EXPECT_EQ(sheetentries::assignmentSubtitle(project, "林大同"), "民事案 · 林大同");
    EXPECT_TRUE(sheetentries::assignmentChoices(core::CaseProject{}).empty());
}

TEST(SheetEntries, MergeTargetsAndSentence) {
    ListFixture f;
    auto plain = group(PIIKind::name, "陳", std::nullopt, {3});
    std::vector<ReviewGroup> groups{f.wang, f.court, f.lee, plain, f.box};
    auto targets = sheetentries::mergeTargets(groups, f.wang);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].text, "Lee Ann → L○①");
    EXPECT_EQ(targets[1].text, "陳 → ");

    auto source = group(PIIKind::name, "王小明", std::nullopt, {0, 1, 2});
    source.occurrences[1].originalText = "小明";
    EXPECT_EQ(sheetentries::mergeSentence(source),
              "將「小明／王小明」的全部 3 處，合併到下列人物。沿用對方代號，各處原本的遮蔽／保留設定不變。");
    for (auto& mask : source.occurrences) mask.originalText.reset();
    EXPECT_EQ(sheetentries::mergeSentence(source).substr(0, std::string("將「」的全部 3 處").size()), "將「」的全部 3 處");
}

TEST(AllowedOrganizationList, ParsingTable) {
    namespace list = core::allowedorganizations;
    struct Case {
        std::string name;
        std::string text;
        std::set<std::string> names;
    };
    std::vector<Case> cases{
        {"empty", "", {}},
        {"spaced and bare lines give one name", "  臺灣士林地方法院\u3000\n臺灣士林地方法院\n\n", {"臺灣士林地方法院"}},
        {"CRLF gives no empty names", "甲\r\n乙\r\n", {"甲", "乙"}},
        {"every line break", "a\vb\fc\u0085d\u2028e\u2029f\rg", {"a", "b", "c", "d", "e", "f", "g"}},
        {"tabs trimmed", "\tx\t", {"x"}},
        {"canonically equal names count once", "Cafe\u0301\nCaf\u00e9", {"Caf\u00e9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(list::parse(c.text), c.names) << c.name;

    std::string thousand, oneMore;
    for (int i = 0; i < 1000; ++i) thousand += "機構" + std::to_string(i) + "\n";
    oneMore = thousand + "機構1000";
    EXPECT_EQ(list::parse(thousand + "機構0").size(), 1000u);
    EXPECT_THROW(list::parse(oneMore), core::RedactError);
    std::string longest;
    for (int i = 0; i < 200; ++i) longest += "e\u0301";  // 200 characters, 400 code points
    EXPECT_EQ(list::parse(longest).size(), 1u);
    try {
        list::parse("短\n" + longest + "字");
        FAIL() << "201 characters accepted";
    } catch (const core::RedactError& error) {
        EXPECT_EQ(error.description(), "保留名單最多 1,000 項，每項完整名稱最多 200 字。");
    }
}

TEST(AllowedOrganizationList, EditorTextSortedByCodePoint) {
    namespace list = core::allowedorganizations;
    EXPECT_EQ(list::editorText({}), "");
    EXPECT_EQ(list::editorText(list::parse("臺灣高等法院\n臺北地方法院\nB Corp\nA Corp")),
              "A Corp\nB Corp\n臺北地方法院\n臺灣高等法院");
    EXPECT_EQ(list::editorText({"\U00020000", "\uFFFD"}), "\uFFFD\n\U00020000");
}

}  // namespace
}  // namespace velvane::app
