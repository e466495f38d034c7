#include <gtest/gtest.h>

#include "VelvaneCore/codebook/ReadableCodebook.h"
#include "VelvaneCore/foundation/RedactError.h"

using namespace velvane::core;

namespace {

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

ReadableCodebook book(std::vector<ReadableIdentity> entries = {}) { return {1, "案件甲", std::move(entries)}; }

}  // namespace

TEST(ReadableCodes, allocationFollowsKindNameShapeAndCollisions) {
    struct Case {
        std::string kind, original;
        std::set<std::string> used;
        std::vector<std::string> avoid;
        bool retain;
        std::string expected;
    };
    std::vector<Case> cases{
        {"name", "王小明", {}, {}, true, "王○明"},
        {"name", "王大明", {"王○明"}, {}, true, "王○明2"},
        {"name", "王小明", {}, {}, false, "王○1"},
        {"name", "王小明", {"王○1"}, {}, false, "王○2"},
        {"name", "王明", {}, {}, true, "王○1"},
        {"name", "歐陽小明文", {}, {}, true, "歐○文"},
        {"name", "王一二三四五六", {}, {}, true, "人○1"},
        {"name", "王 明", {}, {}, true, "人○1"},
        {"name", "John Smith", {}, {}, true, "人○1"},
        {"name", "王小明", {}, {"內文有王○明2"}, true, "王○明3"},
        {"email", "a@b.tw", {}, {}, true, "郵○1"},
        {"phone", "0912", {"電○1"}, {}, true, "電○2"},
        {"nationalID", "A123", {}, {}, true, "證○1"},
        {"account", "1", {}, {}, true, "帳○1"},
        {"address", "1", {}, {}, true, "址○1"},
        {"birthDate", "1", {}, {}, true, "生○1"},
        {"organization", "1", {}, {}, true, "機○1"},
        {"sheet", "1", {}, {}, true, "表○1"},
        {"manual", "1", {}, {}, true, "文○1"},
        {"passport", "1", {}, {}, true, "文○1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadableIdentities::allocateToken(c.kind, c.original, c.used, c.avoid, c.retain), c.expected)
            << c.kind << " " << c.original;
    EXPECT_EQ(messageOf([] { ReadableIdentities::allocateToken("name", "", {}, {}, true); }), "原文不可空白。");
    // A decomposed and a precomposed form are one text when avoided.
    EXPECT_EQ(ReadableIdentities::allocateToken("email", "x", {}, {"郵○1"}, true), "郵○2");
}

TEST(ReadableCodes, validityRules) {
    const std::string invalid = ReadableIdentities::invalidCodebookMessage;
    ReadableIdentity good{"a", "name", "王小明", "王○明", std::nullopt};
    struct Case {
        const char* what;
        ReadableCodebook codebook;
        bool valid;
    };
    std::vector<Case> cases{
        {"empty", book(), true},
        {"one entry", book({good}), true},
        {"version 2", {2, "案件甲", {good}}, false},
        {"empty scope", {1, "", {}}, false},
        {"duplicate id", book({good, {"a", "name", "王大明", "王○明2", std::nullopt}}), false},
        {"duplicate token", book({good, {"b", "name", "王大明", "王○明", std::nullopt}}), false},
        {"empty id", book({{"", "name", "王小明", "王○明", std::nullopt}}), false},
        {"empty original", book({{"a", "name", "", "王○明", std::nullopt}}), false},
        {"not a code", book({{"a", "name", "王小明", "王小明", std::nullopt}}), false},
        {"code followed by a letter", book({{"a", "name", "王小明", "王○1a", std::nullopt}}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { ReadableIdentities::validate(c.codebook); }), c.valid ? "" : invalid) << c.what;
}

TEST(ReadableCodes, entryLimitIsOneHundredThousand) {
    ReadableCodebook full = book();
    for (int i = 1; i <= 100'000; ++i)
        full.entries.push_back({"id" + std::to_string(i), "phone", "x", "電○" + std::to_string(i), std::nullopt});
    EXPECT_NO_THROW(ReadableIdentities::validate(full));
    EXPECT_EQ(messageOf([&] { ReadableIdentities::assign({{"new", "phone", "y"}}, {}, true, full); }),
              "可讀對照資料超過限制。");
    EXPECT_NO_THROW(ReadableIdentities::assign({{"id7", "phone", "x"}}, {}, true, full));
    full.entries.push_back({"one more", "phone", "x", "電○100001", std::nullopt});
    EXPECT_EQ(messageOf([&] { ReadableIdentities::validate(full); }), ReadableIdentities::invalidCodebookMessage);
}

TEST(ReadableCodes, assignKeepsKnownIdentitiesAndRefusesChangedOnes) {
    ReadableCodebook codebook = book();
    ReadableIdentities::assign({{"g1", "name", "王小明"}, {"g1", "name", "王小明"}, {"g2", "name", "王大明"}}, {}, true,
                               codebook);
    ASSERT_EQ(codebook.entries.size(), 2u);
    EXPECT_EQ(codebook.entries[0].token, "王○明");
    EXPECT_EQ(codebook.entries[1].token, "王○明2");
    ReadableIdentities::setRole("g1", "  原告  ", codebook);
    ReadableIdentities::assign({{"g1", "name", "王小明"}}, {}, true, codebook);
    EXPECT_EQ(codebook.entries[0].role, "原告");
    EXPECT_EQ(messageOf([&] { ReadableIdentities::assign({{"g1", "name", "王曉明"}}, {}, true, codebook); }),
              "人物身分與原文不符，請明確設定別名。");
    EXPECT_EQ(messageOf([&] { ReadableIdentities::assign({{"g1", "email", "王小明"}}, {}, true, codebook); }),
              "人物身分與原文不符，請明確設定別名。");
    EXPECT_EQ(messageOf([&] { ReadableIdentities::assign({{"", "name", "李四"}}, {}, true, codebook); }),
              "可讀對照資料超過限制。");
    ReadableIdentity one = ReadableIdentities::assignOne("g3", "phone", "02-1234", {}, true, codebook);
    EXPECT_EQ(one.token, "電○1");
}

TEST(ReadableCodes, rolesAreTrimmedAndBounded) {
    ReadableCodebook codebook = book({{"a", "name", "王小明", "王○明", std::nullopt}});
    std::string eighty(80, 'r');
    EXPECT_NO_THROW(ReadableIdentities::setRole("a", eighty, codebook));
    EXPECT_EQ(messageOf([&] { ReadableIdentities::setRole("a", eighty + "r", codebook); }), "角色設定無效。");
    EXPECT_EQ(messageOf([&] { ReadableIdentities::setRole("a", " " + eighty + " ", codebook); }), "角色設定無效。");
    EXPECT_EQ(messageOf([&] { ReadableIdentities::setRole("missing", "x", codebook); }), "角色設定無效。");
    ReadableIdentities::setRole("a", "   ", codebook);
    EXPECT_EQ(codebook.entries[0].role, std::optional<std::string>(""));
    ReadableIdentities::setRole("a", std::nullopt, codebook);
    EXPECT_EQ(codebook.entries[0].role, std::nullopt);
}

TEST(ReadableCodes, damagedCodes) {
    EXPECT_TRUE(ReadableIdentities::hasDamagedCode("請聯絡王○", {}));
    EXPECT_TRUE(ReadableIdentities::hasDamagedCode("請聯絡王〇明", {"王○明"}));
    EXPECT_TRUE(ReadableIdentities::hasDamagedCode("請聯絡王O明", {"王○明"}));
    EXPECT_FALSE(ReadableIdentities::hasDamagedCode("請聯絡王〇明", {"〔R0000000A〕"}));
    EXPECT_FALSE(ReadableIdentities::hasDamagedCode("請聯絡", {"王○明"}));
}

TEST(ReadableCodes, restoreIsAllOrNothing) {
    ReadableCodebook codebook = book({{"a", "name", "王小明", "王○明", std::nullopt}});
    struct Case {
        std::string text;
        std::string result;   // when it succeeds
        std::string message;  // when it fails
    };
    std::vector<Case> cases{
        {"請聯絡王○明。", "請聯絡王小明。", ""},
        {"王○明先生", "王小明先生", ""},
        {"請聯絡王○明2。", "", "含有本案件未登錄的代號，未產生還原文件。"},
        {"王○", "", "代號已被修改或截斷，請核對 AI 文件；不會猜測還原。"},
        {"王○明與王〇明", "", "代號已被修改或截斷，請核對 AI 文件；不會猜測還原。"},
        {"王○1a", "", "代號已被修改或截斷，請核對 AI 文件；不會猜測還原。"},
        {"沒有代號", "", "沒有完整可還原的代號，未產生文件。"},
    };
    for (const Case& c : cases) {
        std::string restored;
        EXPECT_EQ(messageOf([&] { restored = ReadableIdentities::restore(c.text, "案件甲", codebook); }), c.message)
            << c.text;
        EXPECT_EQ(restored, c.result) << c.text;
    }
    EXPECT_EQ(messageOf([&] { ReadableIdentities::restore("王○明", "案件乙", codebook); }),
              "請選擇這份文件所屬案件的對照，不能跨案猜測還原。");
}
