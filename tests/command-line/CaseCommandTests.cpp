// The case commands through real processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"

using namespace clitest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class CaseCommands : public ::testing::Test {
protected:
    json reply(const std::vector<std::string>& arguments) { return home.reply(arguments); }
    std::string refusal(const std::vector<std::string>& arguments) { return home.refusal(arguments); }
    std::string create(const std::string& name) { return reply({"project-create", "--name", name})["id"]; }
    std::string catalog() const { return storetest::readFile(home.data() / "Projects" / "projects.json"); }

    CommandLineHome home;
};

std::vector<std::string> fingerprints(const json& documents) {
    std::vector<std::string> result;
    for (const json& document : documents) result.push_back(document["fingerprint"]);
    return result;
}

}  // namespace

TEST_F(CaseCommands, Refusals) {
    EXPECT_EQ(reply({"projects"}), json({{"projects", json::array()}}));
    const std::string id = create("甲案");
    const std::string unsupported = "不支援的參數，請執行 velvane help。";
    struct Row {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Row rows[] = {
        {{"projects", "--project", id}, unsupported},
        {{"project-create", "--name", " \t "}, "請輸入 1～120 字的案件名稱。"},
        {{"project-create"}, "缺少 --name。"},
        {{"project-create", "--name", "x", "--project", id}, unsupported},
        {{"project-show", "--project", "not-a-uuid"}, "無效的專案 UUID。"},
        {{"project-show", "--project", id, "--revision", "x"}, unsupported},
        {{"project-show", "--project", "9A285B89-D079-48F0-8319-300A20A028B0"}, "找不到案件專案。"},
        {{"project-add", "--project", id}, "缺少 --files-json。"},
        {{"project-add", "--project", id, "--files-json", "{\"a\":1}"}, "--files-json 必須是 JSON 字串陣列。"},
        {{"project-add", "--project", id, "--files-json", "[\"/tmp/x.heic\"]"}, "專案僅接受 PDF、圖片與支援的文字／Office 文件。"},
        {{"project-import-folder", "/tmp", "--project", "x"}, "無效的案件 UUID。"},
        {{"project-import-folder", "--project", id}, "請指定檔案路徑。"},
        {{"project-import-folder", "/tmp", "--project", id, "--include-text"}, unsupported},
        {{"project-selection", "/tmp/a.pdf", "--project", id}, "請指定案件 UUID，不接受文件路徑。"},
        {{"project-selection", "--project", "a.pdf"}, "請指定案件 UUID，不接受文件路徑。"},
        {{"project-selection", "--project", id, "--revision", "x"}, "修改範圍須同時提供 --fingerprints-json 與 --revision。"},
        {{"project-selection", "--project", id, "--fingerprints-json", "[]"}, "缺少 --revision。"},
        {{"project-selection", "--project", id, "--fingerprints-json", "[]", "--revision", "stale"},
         "案件文件或範圍已變更，請重新開啟清單後選擇。"},
        {{"project-assign", "--project", id, "--group", id, "--person", "new"}, "請指定檔案路徑。"},
    };
    for (const Row& row : rows) {
        const std::string before = catalog();
        EXPECT_EQ(refusal(row.arguments), row.expected) << row.arguments[0] << " " << row.expected;
        EXPECT_EQ(catalog(), before) << row.arguments[0];
    }
}

TEST_F(CaseCommands, CreateAddShowSelectAndImport) {
    const std::string first = create("  甲案 ");
    const std::string second = create("乙案");
    json list = reply({"projects"})["projects"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], second);  // newest first
    EXPECT_EQ(list[1], json({{"id", first}, {"name", "甲案"}, {"documents", 0}}));

    const fs::path docs = home.path() / "docs";
    storetest::writeFile(docs / "a.pdf", "a");
    storetest::writeFile(docs / "b.txt", "b");
    // The reply counts the paths given, not the documents new to the case.
    json added = reply({"project-add", "--project", first, "--person", "ignored", "--files-json",
                        json({(docs / "a.pdf").string(), (docs / "b.txt").string(), (docs / "a.pdf").string()}).dump()});
    EXPECT_EQ(added, json({{"added", 3}}));

    json shown = reply({"project-show", "--project", first});
    ASSERT_EQ(shown["documents"].size(), 2u);
    EXPECT_EQ(shown["documents"][0]["source"], (docs / "a.pdf").string());
    EXPECT_EQ(shown["documents"][0]["output"], "");
    EXPECT_EQ(shown["people"], json::array());

    json selection = reply({"project-selection", "--project", first});
    std::vector<std::string> all = fingerprints(shown["documents"]);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(selection["selectedFingerprints"], json(all));
    EXPECT_EQ(selection["suggestedFingerprints"], json(all));
    EXPECT_EQ(selection["total"], 2);
    EXPECT_EQ(selection["documents"][1]["selected"], true);

    const std::string b = shown["documents"][1]["fingerprint"];
    json chosen = reply({"project-selection", "--project", first, "--fingerprints-json", json({b}).dump(), "--revision",
                         selection["revision"]});
    EXPECT_EQ(chosen["selectedFingerprints"], json({b}));
    EXPECT_EQ(chosen["documents"][0]["selected"], false);
    EXPECT_NE(chosen["revision"], selection["revision"]);
    // The old revision is stale now; another case's content is not the case's.
    EXPECT_EQ(refusal({"project-selection", "--project", first, "--fingerprints-json", "[]", "--revision",
                       selection["revision"]}),
              "案件文件或範圍已變更，請重新開啟清單後選擇。");
    EXPECT_EQ(refusal({"project-selection", "--project", first, "--fingerprints-json", json({std::string(64, 'f')}).dump(),
                       "--revision", chosen["revision"]}),
              "選定文件不屬於這個案件，未變更範圍。");

    // Folder import: one compact line, progress on standard error for the first item.
    const fs::path matter = home.path() / "matter";
    storetest::writeFile(matter / "a.pdf", "a");
    storetest::writeFile(matter / "new.pdf", "new");
    storetest::writeFile(matter / "sub" / "copy.pdf", "new");
    ProcessOutcome outcome = home.run({"project-import-folder", matter.string(), "--project", first});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);
    EXPECT_EQ(outcome.err, "已掃描 1 項…\n");
    json report = json::parse(outcome.out);
    EXPECT_EQ(report["visited"], 4);
    std::map<std::string, std::string> statuses;
    for (const json& entry : report["entries"]) statuses[entry["relativePath"]] = entry["status"];
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{
                            {"a.pdf", "existing"}, {"new.pdf", "added"}, {"sub/copy.pdf", "duplicate"}}));
    EXPECT_EQ(reply({"projects"})["projects"][0]["documents"], 3);

    // Progress for the first item and every hundredth, nothing else.
    const fs::path many = home.path() / "many";
    for (int i = 0; i < 205; ++i) storetest::writeFile(many / ("n" + std::to_string(i) + ".txt"), std::to_string(i));
    ProcessOutcome large = home.run({"project-import-folder", many.string(), "--project", second});
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(large.err, "已掃描 1 項…\n已掃描 100 項…\n已掃描 200 項…\n");
    EXPECT_EQ(json::parse(large.out)["entries"].size(), 205u);
}

TEST_F(CaseCommands, AssignAPersonGroupOfAnAnalysedDocument) {
    const fs::path file = home.path() / "docs" / "範例_起訴狀.pdf";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
    const std::string id = create("甲案");
    reply({"project-add", "--project", id, "--files-json", json({file.string()}).dump()});
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    std::string nameGroup, phoneGroup;
    const json groups = reply({"review", file.string()})["groups"];
    for (const json& group : groups) {
        if (group["kind"] == "name" && nameGroup.empty()) nameGroup = group["id"];
        if (group["kind"] == "phone" && phoneGroup.empty()) phoneGroup = group["id"];
    }
    ASSERT_FALSE(nameGroup.empty()) << groups.dump();
    const size_t peopleBefore = reply({"project-show", "--project", id})["people"].size();

    const std::string notOfCase = "文件或人物群組不屬於專案。";
    EXPECT_EQ(refusal({"project-assign", file.string(), "--project", id, "--group", nameGroup, "--person", "NEW"}),
              "person 必須為人物 UUID 或 new。");
    EXPECT_EQ(refusal({"project-assign", file.string(), "--project", id, "--group", "x", "--person", "new"}), notOfCase);
    EXPECT_EQ(refusal({"project-assign", file.string(), "--project", create("乙案"), "--group", nameGroup, "--person",
                       "new"}),
              notOfCase);
    EXPECT_EQ(refusal({"project-assign", file.string(), "--project", id, "--group", phoneGroup, "--person", "new"}),
              "人物指定與案件不符。");
    EXPECT_EQ(refusal({"project-assign", file.string(), "--project", id, "--group", nameGroup, "--person", id}),
              "人物不屬於此案件。");

    json assigned = reply({"project-assign", file.string(), "--project", id, "--group", nameGroup, "--person", "new"});
    EXPECT_EQ(assigned["assigned"], true);
    EXPECT_TRUE(assigned["reviewedUnits"].is_number_integer());
    json people = reply({"project-show", "--project", id})["people"];
    ASSERT_EQ(people.size(), peopleBefore + 1);
    EXPECT_FALSE(people.back().contains("original"));
    EXPECT_FALSE(people.back().contains("aliases"));
    json withText = reply({"project-show", "--project", id, "--include-text"})["people"].back();
    EXPECT_EQ(withText["aliases"].size(), 1u);
    EXPECT_EQ(withText["id"], people.back()["id"]);
    // The review now shows the new person for the group.
    const json after = reply({"review", file.string()})["groups"];
    for (const json& group : after)
        if (group["id"] == nameGroup) {
            EXPECT_EQ(group["personID"], people.back()["id"]);
        }
}
