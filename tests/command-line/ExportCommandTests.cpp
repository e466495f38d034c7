// The export commands through real processes on the generated sample complaint.
#include <gtest/gtest.h>

#include "tests/support/CommandOutput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

using velvane::testsupport::commandOutput;

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ExportCommands : public ::testing::Test {
protected:
    ExportCommands() {
        folder = home.path() / "docs";
        fs::create_directories(folder);
        file = folder / "範例_起訴狀.pdf";
        EXPECT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + file.string() + "' > /dev/null").c_str()), 0);
    }

    nlohmann::json reply(const std::vector<std::string>& arguments) { return home.reply(arguments); }
    std::string refusal(const std::vector<std::string>& arguments) { return home.refusal(arguments); }

    CommandLineHome home;
    fs::path folder;
    fs::path file;
};

TEST_F(ExportCommands, RoadFromAnalysisToCopies) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    std::vector<std::string> before = folderNames(folder);
    EXPECT_EQ(refusal({"export", file.string()}), "請完成整份文件的分析，並確認所有保留頁面，再匯出。");
    EXPECT_EQ(folderNames(folder), before);

    reply({"confirm", file.string(), "--all"});
    nlohmann::json exported = reply({"export", file.string()});
    fs::path copy = folder / "範例_起訴狀_去識別化.pdf";
    EXPECT_EQ(exported["output"], copy.string());
    EXPECT_EQ(exported["archive"]["status"], "archived");
    EXPECT_TRUE(exported["archive"].contains("recordID"));
    EXPECT_TRUE(exported["elapsedSeconds"].is_number());
    std::string text = commandOutput("pdftotext '" + copy.string() + "' - 2>/dev/null");
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(commandOutput("pdfinfo '" + copy.string() + "'").find("Pages:           3"), std::string::npos);

    EXPECT_EQ(reply({"export", file.string()})["output"], (folder / "範例_起訴狀_去識別化_2.pdf").string());
    nlohmann::json numbered = reply({"export-numbered", file.string()});
    EXPECT_EQ(numbered["firstLabel"], "證-0001");
    EXPECT_EQ(numbered["output"], (folder / "範例_起訴狀_去識別化_卷證編號.pdf").string());
    nlohmann::json compressed = reply({"export-compressed", file.string(), "--dpi", "72", "--quality", "20"});
    EXPECT_EQ(compressed["output"], (folder / "範例_起訴狀_去識別化_壓縮.pdf").string());
    EXPECT_EQ(compressed["bytes"], int64_t(fs::file_size(folder / "範例_起訴狀_去識別化_壓縮.pdf")));
}

TEST_F(ExportCommands, OptionRefusalsWriteNothing) {
    reply({"settings", "--mode", "rules"});
    reply({"analyze", file.string()});
    reply({"confirm", file.string(), "--all"});
    std::vector<std::string> before = folderNames(folder);
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"export", "--dpi", "72"}, "不支援的參數，請執行 velvane help。"},
        {{"export-compressed", "--dpi", "1.5"}, "DPI 與品質請使用整數。"},
        {{"export-compressed", "--dpi", "301"}, "解析度須在 72–300 DPI，JPEG 品質須在 20–95。"},
        {{"export-compressed", "--quality", "19"}, "解析度須在 72–300 DPI，JPEG 品質須在 20–95。"},
        {{"export-numbered", "--position", "middle"},
         "請確認起號、位數、字級、位置或字型。位置可選 topLeft/topCenter/topRight/bottomLeft/bottomCenter/bottomRight，字型可選 sans/serif/mono。"},
        {{"export-numbered", "--start", "-1"}, "起號須為 0–999999999，位數為 1–9，字級為 8–36。"},
        {{"export-numbered", "--pages", "3-2"}, "請輸入輸出頁次，例如 2 或 2-5。"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {c.options.front(), file.string()};
        arguments.insert(arguments.end(), c.options.begin() + 1, c.options.end());
        EXPECT_EQ(refusal(arguments), c.expected) << c.options.front() << " " << c.options[1];
    }
    EXPECT_EQ(folderNames(folder), before);
}

// Plain text needs no PDF on its way: analysed by the rules, confirmed and exported as text.
TEST(TextExportCommand, RoadFromAnalysisToTextCopies) {
    CommandLineHome home;
    fs::path folder = home.path() / "notes";
    fs::create_directories(folder);
    fs::path file = folder / "紀錄.txt";
    const std::string content = "聯絡電話 0912-345-678\n電子郵件 xiaoming.wang@example.com\n身分證 A123456789\n";
    std::ofstream(file) << content;
    home.reply({"settings", "--mode", "rules"});
    home.reply({"analyze", file.string()});
    home.reply({"confirm", file.string(), "--all"});
    // Outside a case a coded copy needs a restore file: refused, nothing written.
    EXPECT_EQ(home.refusal({"export", file.string()}),
              "此版本尚不能匯出不屬於案件的可還原文字副本，請改選永久遮蔽，或先將文件加入案件。");
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"紀錄.txt"}));

    home.reply({"output-mode", file.string(), "--mode", "irreversible"});
    home.reply({"confirm", file.string(), "--all"});
    nlohmann::json exported = home.reply({"export", file.string()});
    fs::path copy = folder / "紀錄_去識別化.txt";
    EXPECT_EQ(exported["output"], copy.string());
    EXPECT_EQ(exported["archive"]["status"], "archived");
    std::ifstream in(copy);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("聯絡電話 "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    for (const char* secret : {"0912-345-678", "xiaoming.wang@example.com", "A123456789"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(home.reply({"export", file.string()})["output"], (folder / "紀錄_去識別化_2.txt").string());
    std::ifstream original(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(original)), {}), content);
}

}  // namespace
