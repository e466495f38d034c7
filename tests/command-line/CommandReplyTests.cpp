// Exact replies of the settings, environment, history and work-recovery commands.
#include <gtest/gtest.h>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "command-line/dispatcher/CommandTable.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

std::string escapedPath(const fs::path& path) {
    std::string text;
    for (char c : path.string()) {
        if (c == '/') text += "\\/";
        else text += c;
    }
    return text;
}

const std::string allKinds =
    "    \"kinds\" : [\n      \"name\",\n      \"organization\",\n      \"nationalID\",\n      \"address\",\n"
    "      \"phone\",\n      \"email\",\n      \"birthDate\",\n      \"account\",\n      \"passport\",\n"
    "      \"businessID\",\n      \"licensePlate\",\n      \"location\"\n    ],\n";

TEST(SettingsCommand, PrintsDefaultsWithoutWriting) {
    CommandLineHome home;
    ProcessOutcome outcome = home.run({"settings"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "{\n  \"effectivePlan\" : \"低階\",\n  \"path\" : \"" + escapedPath(home.data() / "settings.json") +
                               "\",\n  \"settings\" : {\n" + allKinds +
                               "    \"mode\" : \"standard\",\n    \"ocr\" : \"automatic\",\n    \"recovery\" : true,\n"
                               "    \"version\" : 1\n  }\n}\n");
    EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
}

TEST(SettingsCommand, ResetWithPlanStartsFromDefaultsAndSaves) {
    CommandLineHome home;
    storetest::writeFile(home.data() / "settings.json", "not json");
    EXPECT_EQ(home.run({"settings"}).status, 1);
    ProcessOutcome outcome = home.run({"settings", "reset", "--plan", "low", "--mode", "rules", "--name-style", "initial"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto reply = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(reply["settings"]["plan"], "compact");
    EXPECT_EQ(reply["settings"]["mode"], "rules");
    EXPECT_EQ(reply["settings"]["retainNameEnding"], false);
    EXPECT_EQ(reply["effectivePlan"], "低階");
    EXPECT_EQ(nlohmann::json::parse(storetest::readFile(home.data() / "settings.json")), reply["settings"]);
}

TEST(SettingsCommand, RefusedValueLeavesTheFileAlone) {
    CommandLineHome home;
    ASSERT_EQ(home.run({"settings", "--kinds", "name,phone"}).status, 0);
    const std::string before = storetest::readFile(home.data() / "settings.json");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"settings", "--plan", "medium", "--ocr", "Paddle"}, "無效的文字讀取設定。"},
        {{"settings", "--kinds", "name, phone"}, "無效的遮蔽類別。"},
        {{"settings", "--kinds", ",,"}, "無效的遮蔽類別。"},
        {{"settings", "--kinds", ""}, "無效的遮蔽類別。"},
        {{"settings", "--kinds", "Name"}, "無效的遮蔽類別。"},
        {{"settings", "--update-channel", "Stable"}, "更新通道無效。"},
        {{"settings", "--plan", "highest"}, "方案必須為 auto、low、medium、high。"},
        {{"settings", "--mode", "fast"}, "無效的檢查方式。"},
        {{"settings", "--vision-language", "zh-TW"}, "vision-language 使用 zh-Hant、en-US 或 ja-JP。"},
        {{"settings", "--name-style", "full"}, "name-style 使用 readable 或 initial。"},
        {{"settings", "--archive", "yes"}, "archive 使用 on 或 off。"},
        {{"settings", "--recovery", "1"}, "recovery 使用 on 或 off。"},
        {{"settings", "--kinds", "name", "--bogus", "x"}, "不支援的參數，請執行 velvane help。"},
    };
    for (const auto& c : cases) {
        ProcessOutcome outcome = home.run(c.arguments);
        EXPECT_EQ(outcome.err, "{\"error\":\"" + c.message + "\"}\n") << c.arguments[2];
        EXPECT_EQ(storetest::readFile(home.data() / "settings.json"), before);
    }
    auto kinds = nlohmann::json::parse(home.run({"settings", "--kinds", "phone,,phone,name"}).out)["settings"]["kinds"];
    EXPECT_EQ(kinds, (nlohmann::json{"name", "phone"}));
    auto channel = nlohmann::json::parse(home.run({"settings", "--update-channel", "stable"}).out)["settings"]["updates"];
    EXPECT_EQ(channel, (nlohmann::json{{"channel", "stable"}}));
}

// In process, on a 16 GiB machine whose own tier is balanced: the refusal is thrown before
// anything is printed or written.
TEST(SettingsCommand, PlanAboveTheMachineIsRefused) {
    using velvane::core::EnvironmentReport;
    CommandLineHome home;
    EnvironmentReport::setProbe([] {
        return EnvironmentReport(16ull << 30, false, false, true, {"x86_64", "test", true, true});
    });
    std::string message = velvane::testsupport::thrownMessage(
        [] { velvane::cli::dispatchCommand(velvane::cli::parseInvocation({"settings", "--plan", "high"})); });
    EnvironmentReport::setProbe(nullptr);
    EXPECT_EQ(message.rfind("這台電腦不支援所選方案。", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
}

TEST(EnvironmentCommand, ReportsThisMachine) {
    CommandLineHome home;
    ProcessOutcome outcome = home.run({"environment", "ignored"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto reply = nlohmann::json::parse(outcome.out);
    auto report = velvane::core::EnvironmentReport::current();
    EXPECT_EQ(reply["supported"], report.isSupported());
    EXPECT_EQ(reply["minimum"], velvane::core::EnvironmentReport::requirementsText());
    EXPECT_EQ(reply["availablePlans"].size(), report.supportedTiers().size());
    EXPECT_NE(outcome.out.find("\"minimum\" : "), std::string::npos);
}

TEST(HistoryCommand, EmptyFolderAndUnprocessedFile) {
    CommandLineHome home;
    EXPECT_EQ(home.run({"history"}).out, "{\n  \"history\" : []\n}\n");
    fs::path file = home.path() / "never.pdf";
    std::string fingerprint = storetest::makeDocument(file, "never processed");
    EXPECT_EQ(home.run({"history", file.string()}).out,
              "{\n  \"events\" : [],\n  \"fingerprint\" : \"" + fingerprint + "\"\n}\n");
    ProcessOutcome missing = home.run({"history", (home.path() / "missing.pdf").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

TEST(WorkRecoveryCommand, NothingToRecover) {
    CommandLineHome home;
    EXPECT_EQ(home.run({"work-recovery", "status"}).out,
              "{\n  \"canRestoreBackup\" : false,\n  \"canRetry\" : false,\n  \"containsPersonalData\" : true,\n"
              "  \"files\" : [],\n  \"message\" : \"沒有待恢復的新工作。\",\n  \"readable\" : false,\n"
              "  \"snapshot\" : \"missing\",\n  \"state\" : \"none\"\n}\n");
    ProcessOutcome retry = home.run({"work-recovery", "retry", "--snapshot", std::string(64, 'a'), "--yes"});
    EXPECT_EQ(retry.status, 1);
    EXPECT_NE(retry.err.find("error"), std::string::npos);
}

}  // namespace
