// project-search and project-index through the real program: reply keys, 1-based positions,
// nothing private without --include-text, and the refusals in their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "tests/support/TextLayerPDF.h"

using namespace clitest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

class CaseSearchCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path() / "in");
        velvane::testsupport::writeTextLayerPDF(home.path() / "in" / "a.pdf", {{"blank"}, {"甲方 ABAB ab"}});
        storetest::writeFile(home.path() / "in" / "b.txt", "first\nsecond ab\n");
        id = home.reply({"project-create", "--name", "搜尋"})["id"];
        json files = {(home.path() / "in" / "a.pdf").string(), (home.path() / "in" / "b.txt").string()};
        home.reply({"project-add", "--project", id, "--files-json", files.dump()});
    }
    CommandLineHome home;
    std::string id;
};

const std::set<std::string> replyKeys = {"project",          "mode",           "semanticExperimental",
                                         "complete",         "totalBatches",   "attemptedBatches",
                                         "searchedBatches",  "failedBatches",  "truncated",
                                         "privateOriginalText", "hits",        "documents"};

TEST_F(CaseSearchCommands, IndexThenSearch) {
    json index = home.reply({"project-index", "--project", id});
    EXPECT_EQ(keysOf(index), replyKeys);
    EXPECT_EQ(index["mode"], "literal");
    EXPECT_EQ(index["semanticExperimental"], false);
    EXPECT_EQ(index["complete"], true);
    EXPECT_EQ(index["hits"], json::array());
    EXPECT_EQ(index["privateOriginalText"], true);
    ASSERT_EQ(index["documents"].size(), 2u);
    EXPECT_EQ(keysOf(index["documents"][0]),
              (std::set<std::string>{"fingerprint", "status", "reused", "searchableUnits", "missingPositions",
                                     "incompletePositions"}));
    EXPECT_EQ(index["documents"][0]["reused"], false);
    EXPECT_EQ(home.reply({"project-index", "--project", id})["documents"][0]["reused"], true);
    EXPECT_EQ(home.reply({"project-index", "--project", id, "--rebuild"})["documents"][0]["reused"], false);

    json found = home.reply({"project-search", "--project", id, "--query", "ab"});
    EXPECT_EQ(keysOf(found), replyKeys);
    EXPECT_EQ(found["totalBatches"], 0);
    EXPECT_EQ(found["failedBatches"], json::array());
    ASSERT_EQ(found["hits"].size(), 4u);
    const json& first = found["hits"][0];
    EXPECT_EQ(keysOf(first), (std::set<std::string>{"fingerprint", "kind", "position", "offsetUTF16", "lengthUTF16"}));
    EXPECT_EQ(first["kind"], "pdf");
    EXPECT_EQ(first["position"], 2);  // the second page, counted from 1
    EXPECT_EQ(first["offsetUTF16"], 3);
    EXPECT_EQ(first["lengthUTF16"], 2);
    EXPECT_EQ(found["hits"][3]["kind"], "text");
    const std::string plain = home.run({"project-search", "--project", id, "--query", "ab"}).out;
    EXPECT_EQ(plain.find("in/a.pdf"), std::string::npos);
    EXPECT_EQ(plain.find("甲方"), std::string::npos);
    EXPECT_EQ(plain.find("已搜尋"), std::string::npos);

    json withText = home.reply({"project-search", "--project", id, "--query", "ab", "--include-text"});
    EXPECT_EQ(withText["hits"][0]["source"], (home.path() / "in" / "a.pdf").string());
    EXPECT_EQ(withText["hits"][0]["location"], "第 2 頁");
    EXPECT_EQ(withText["hits"][0]["context"], "甲方 ABAB ab");
    EXPECT_EQ(withText["documents"][0]["message"], "已搜尋");
}

TEST_F(CaseSearchCommands, MissingPagesAreOneBased) {
    velvane::testsupport::writeTextLayerPDF(home.path() / "in" / "c.pdf", {{"text"}, {" "}});
    home.reply({"project-add", "--project", id, "--files-json", json({(home.path() / "in" / "c.pdf").string()}).dump()});
    json index = home.reply({"project-index", "--project", id});
    EXPECT_EQ(index["complete"], false);
    EXPECT_EQ(index["documents"][2]["status"], "partial");
    EXPECT_EQ(index["documents"][2]["missingPositions"], json::array({2}));
}

TEST_F(CaseSearchCommands, Refusals) {
    const std::string unsupported = "不支援的參數，請執行 velvane help。";
    const std::string caseID = "請指定有效案件識別碼。";
    const std::string mode = "搜尋模式請使用 literal 或 semantic。";
    const std::string query = "請輸入 1–200 字的搜尋文字，結果上限為 1–1000 筆。";
    struct Row {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {{"project-index", "--project", id, "--mode", "literal"}, unsupported},
        {{"project-index", "--project", id, "--query", "x"}, unsupported},
        {{"project-search", "--project", id, "--query", "x", "--rebuild"}, unsupported},
        {{"project-search", "--project", id, "--query", "x", "--limit", "3"}, unsupported},
        {{"project-search", "somefile", "--project", id, "--query", "x"}, caseID},
        {{"project-index", "somefile", "--project", id}, caseID},
        {{"project-search", "--project", "not-a-uuid", "--query", "x"}, caseID},
        {{"project-search", "--query", "x"}, "缺少 --project。"},
        {{"project-index"}, "缺少 --project。"},
        {{"project-search", "--project", id}, "缺少 --query。"},
        {{"project-search", "--project", id, "--mode", "Semantic"}, mode},
        {{"project-search", "--project", id, "--mode", "fuzzy", "--query", "x"}, mode},
        {{"project-search", "--project", id, "--query", "   "}, query},
        {{"project-search", "--project", id, "--query", std::string(201, 'a')}, query},
        {{"project-search", "--project", id, "--query", "x", "--mode", "semantic"}, "本機模型尚未準備。"},
        {{"project-search", "--project", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "--query", "x"}, "找不到案件專案。"},
    };
    for (const Row& row : rows) EXPECT_EQ(home.refusal(row.arguments), row.expected) << row.arguments[0] << " " << row.arguments.back();
    EXPECT_EQ(home.reply({"project-search", "--project", id, "--query", "x", "--mode", "literal"})["mode"], "literal");
}

}  // namespace
