// project-search and project-index through the real program: reply keys, 1-based positions,
// nothing private without --include-text, and the refusals in their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/platform/UUID.h"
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

std::string fingerprintOf(const CommandLineHome& home, const std::string& id, const std::string& name) {
    json shown = home.reply({"project-show", "--project", id});
    for (const json& document : shown["documents"])
        if (std::string(document["source"]).ends_with(name)) return document["fingerprint"];
    return "";
}

TEST_F(CaseSearchCommands, ReferenceCreateResolveUndoRedo) {
    const std::string pdf = fingerprintOf(home, id, "a.pdf");
    const std::string txt = fingerprintOf(home, id, "b.txt");
    json listed = home.reply({"project-reference", "--project", id});
    EXPECT_EQ(listed["references"], json::array());
    EXPECT_EQ(listed["canUndo"], false);
    EXPECT_EQ(listed["canRedo"], false);
    EXPECT_EQ(listed["revision"], 0);
    EXPECT_EQ(listed["positionBasis"], "original-source");
    EXPECT_EQ(listed["privateOriginalText"], true);

    // The txt's second line is unit position 2 on the command line when units count from 1.
    json index = home.reply({"project-search", "--project", id, "--query", "second"});
    ASSERT_EQ(index["hits"].size(), 1u);
    const std::string txtPosition = std::to_string(int64_t(index["hits"][0]["position"]));
    json created = home.reply({"project-reference", "--project", id, "--action", "create", "--revision", "0",
                               "--label", "甲方條款", "--from-hash", pdf, "--from-position", "2", "--from-offset",
                               "3", "--from-length", "4", "--to-hash", txt, "--to-position", txtPosition,
                               "--to-offset", "+0", "--to-length", "6"});
    EXPECT_EQ(created["revision"], 1);
    EXPECT_EQ(created["canUndo"], true);
    ASSERT_EQ(created["references"].size(), 1u);
    const json& reference = created["references"][0];
    const std::string referenceID = reference["id"];
    EXPECT_EQ(referenceID, velvane::core::UUID::parse(referenceID)->lowercaseString());
    EXPECT_FALSE(reference.contains("label"));
    EXPECT_EQ(reference["from"],
              json({{"fingerprint", pdf}, {"kind", "pdf"}, {"position", 2}, {"offsetUTF16", 3}, {"lengthUTF16", 4}}));
    const std::string plain = home.run({"project-reference", "--project", id}).out;
    EXPECT_EQ(plain.find("甲方"), std::string::npos);
    EXPECT_EQ(plain.find("ABAB"), std::string::npos);

    json withText = home.reply({"project-reference", "--project", id, "--include-text"});
    EXPECT_EQ(withText["references"][0]["label"], "甲方條款");
    EXPECT_EQ(withText["references"][0]["note"], "");
    EXPECT_EQ(withText["references"][0]["from"]["quote"], "ABAB");
    EXPECT_EQ(withText["references"][0]["to"]["quote"], "second");
    EXPECT_EQ(withText["references"][0]["from"]["sourceName"], "a.pdf");

    json resolved = home.reply({"project-reference", "--project", id, "--action", "resolve", "--id", referenceID});
    EXPECT_EQ(resolved["side"], "to");
    EXPECT_EQ(resolved["resolved"], true);
    EXPECT_EQ(resolved["target"]["position"], int64_t(index["hits"][0]["position"]));
    json from = home.reply({"project-reference", "--project", id, "--action", "resolve", "--id", referenceID,
                            "--side", "from", "--include-text"});
    EXPECT_EQ(from["target"]["source"], (home.path() / "in" / "a.pdf").string());
    EXPECT_EQ(from["target"]["location"], "第 2 頁");

    json undone = home.reply({"project-reference", "--project", id, "--action", "undo", "--revision", "1"});
    EXPECT_EQ(undone["references"], json::array());
    EXPECT_EQ(undone["canRedo"], true);
    EXPECT_EQ(home.refusal({"project-reference", "--project", id, "--action", "undo", "--revision", "1"}),
              "案件引用已被其他視窗修改，請重新讀取。");
    json redone = home.reply({"project-reference", "--project", id, "--action", "redo", "--revision", "2"});
    EXPECT_EQ(redone["references"].size(), 1u);
    EXPECT_EQ(redone["revision"], 3);
    json removed = home.reply(
        {"project-reference", "--project", id, "--action", "remove", "--id", referenceID, "--revision", "3"});
    EXPECT_EQ(removed["references"], json::array());
    EXPECT_EQ(home.refusal({"project-reference", "--project", id, "--action", "resolve", "--id", referenceID}),
              "找不到引用或引用方向無效。");
}

TEST_F(CaseSearchCommands, ReferenceRefusals) {
    const std::string unsupported = "不支援的參數，請執行 velvane help。";
    const std::string pdf = fingerprintOf(home, id, "a.pdf");
    struct Row {
        std::vector<std::string> arguments;
        std::string expected;
    };
    auto create = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"project-reference", "--project", id, "--action", "create",
                                              "--revision", "0", "--label", "x"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    const std::vector<Row> rows = {
        {{"project-reference", "file", "--project", id}, "請指定有效案件識別碼。"},
        {{"project-reference", "--project", "x"}, "請指定有效案件識別碼。"},
        {{"project-reference"}, "缺少 --project。"},
        {{"project-reference", "--project", id, "--action", "List"},
         "引用操作請使用 list、create、resolve、workspace-source、table-sources、remove、undo 或 redo。"},
        {{"project-reference", "--project", id, "--action", "List", "--bogus", "1"},
         "引用操作請使用 list、create、resolve、workspace-source、table-sources、remove、undo 或 redo。"},
        {{"project-reference", "--project", id, "--id", "x"}, unsupported},
        {{"project-reference", "--project", id, "--action", "undo", "--rebuild"}, unsupported},
        {{"project-reference", "--project", id, "--action", "undo"}, "缺少 --revision。"},
        {{"project-reference", "--project", id, "--action", "undo", "--revision", "-1"}, "--revision 必須為不小於0的整數。"},
        {{"project-reference", "--project", id, "--action", "undo", "--revision", "1x"}, "--revision 必須為不小於0的整數。"},
        {{"project-reference", "--project", id, "--action", "undo", "--revision", "+-1"}, "--revision 必須為不小於0的整數。"},
        {{"project-reference", "--project", id, "--action", "undo", "--revision", "99999999999999999999"},
         "--revision 必須為不小於0的整數。"},
        {{"project-reference", "--project", id, "--action", "undo", "--revision", "0"}, "沒有可復原的引用操作。"},
        {{"project-reference", "--project", id, "--action", "redo", "--revision", "0"}, "沒有可重做的引用操作。"},
        {{"project-reference", "--project", id, "--action", "resolve", "--id", "x", "--side", "before"},
         "找不到引用或引用方向無效。"},
        {{"project-reference", "--project", id, "--action", "resolve"}, "缺少 --id。"},
        {create({"--from-hash", pdf, "--from-position", "0", "--from-offset", "0", "--from-length", "1"}),
         "--from-position 必須為不小於1的整數。"},
        {create({"--from-table-session", "s", "--from-hash", pdf}), "表格引用不可混用頁文字位置。"},
        {create({"--from-table-revision", "1"}), "缺少表格工作識別。"},
        {create({}), "缺少 --from-hash。"},
        {create({"--from-hash", pdf, "--from-position", "1", "--from-offset", "0", "--from-length", "0"}),
         "--from-length 必須為不小於1的整數。"},
        {create({"--from-hash", pdf, "--from-position", "2", "--from-offset", "0", "--from-length", "2",
                 "--to-hash", pdf, "--to-position", "2", "--to-offset", "0", "--to-length", "4001"}),
         "引用文字範圍無效。"},
        {{"project-reference", "--project", id, "--action", "workspace-source", "--page-id", "2a",
          "--workspace-hash", pdf, "--workspace-revision", "0"},
         "請提供有效工作頁識別。"},
        {{"project-reference", "--project", id, "--action", "table-sources", "--table-session", std::string(64, '1'),
          "--table-revision", "0"},
         "表格選取已變更，請重新選取引用。"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(home.refusal(row.arguments), row.expected) << row.arguments.back();
    // Nothing was written by any refusal.
    EXPECT_FALSE(fs::exists(home.data() / "CaseReferences" / (velvane::core::UUID::parse(id)->lowercaseString() + ".json")));
}

}  // namespace
