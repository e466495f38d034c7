// The reversible road through real processes: analyse a text document, export a coded copy with a
// sealed restore file, edit the copy as an AI would, and restore the originals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

const std::string sourceText =
    "委任人 身分證字號 A123456789，電話 0912-345-678，信箱 xiaoming.wang@example.com。\n"
    "聯絡電話 0912-345-678 請於上班時間撥打。\n";
const std::string password = "一組夠長的還原密碼 2026\n";

std::string errorOf(const ProcessOutcome& outcome) {
    if (outcome.err.empty()) return "";
    return nlohmann::json::parse(outcome.err).value("error", "");
}

unsigned modeOf(const fs::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class RestoreRoad : public ::testing::Test {
protected:
    RestoreRoad() {
        folder = home.path() / "docs";
        fs::create_directories(folder);
        file = folder / "委任書.txt";
        storetest::writeFile(file, sourceText);
        home.reply({"settings", "--mode", "rules"});
        home.reply({"analyze", file.string()});
        home.reply({"output-mode", file.string(), "--mode", "reversible"});
        home.reply({"confirm", file.string(), "--all"});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    CommandLineHome home;
    fs::path folder;
    fs::path file;
};

}  // namespace

TEST_F(RestoreRoad, exportNeedsALocationAndAGoodPassword) {
    const std::string message = "請選擇私有還原檔位置；若啟用加密，密碼至少 12 字元。";
    EXPECT_EQ(errorOf(home.run({"export", file.string()})), message);
    EXPECT_EQ(errorOf(home.runWithInput({"export", file.string(), "--recovery-path", (folder / "r.vvrestore").string(),
                                         "--password-stdin"},
                                        "short\n")),
              message);
    storetest::writeFile(folder / "taken.vvrestore", "someone else's file");
    EXPECT_EQ(errorOf(home.runWithInput({"export", file.string(), "--recovery-path",
                                         (folder / "taken.vvrestore").string(), "--password-stdin"},
                                        password)),
              "無法建立新檔案；請選擇可寫入且尚未存在的檔名。");
    EXPECT_EQ(storetest::readFile(folder / "taken.vvrestore"), "someone else's file");
    EXPECT_EQ(names(), (std::vector<std::string>{"taken.vvrestore", "委任書.txt"}));
    EXPECT_FALSE(fs::exists(home.data() / "RecoveryIndex"));
}

TEST_F(RestoreRoad, sealedExportThenAIEditThenRestore) {
    fs::path restoreFile = folder / "委任書.vvrestore";
    ProcessOutcome exported = home.runWithInput(
        {"export", file.string(), "--recovery-path", restoreFile.string(), "--password-stdin"}, password);
    ASSERT_EQ(exported.status, 0) << exported.err;
    fs::path copy = nlohmann::json::parse(exported.out)["output"].get<std::string>();
    EXPECT_EQ(copy.filename().string(), "委任書_AI編碼.txt");
    std::string coded = storetest::readFile(copy);
    for (const char* secret : {"A123456789", "0912-345-678", "xiaoming.wang@example.com"})
        EXPECT_EQ(coded.find(secret), std::string::npos) << coded;
    std::string sealed = storetest::readFile(restoreFile);
    EXPECT_EQ(sealed.substr(0, 16), "VELVN-RESTORE-1\n");
    EXPECT_EQ(modeOf(restoreFile), 0600u);
    EXPECT_EQ(sealed.find("A123456789"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data() / "RecoveryIndex"), fs::directory_iterator()), 1);

    // An AI rewrites around the codes and adds a line of its own.
    fs::path edited = folder / "委任書_AI編碼_改寫.txt";
    storetest::writeFile(edited, "AI 摘要：請聯繫當事人。\n" + coded);
    // Without the password a sealed file stays shut.
    EXPECT_EQ(errorOf(home.run({"restore", edited.string(), "--archive", restoreFile.string()})),
              "無法讀取還原檔：密碼錯誤、格式不符或檔案已損壞，未寫出任何原文。");
    ProcessOutcome withPassword = home.runWithInput(
        {"restore", edited.string(), "--archive", restoreFile.string(), "--password-stdin"}, password);
    ASSERT_EQ(withPassword.status, 0) << withPassword.err;
    nlohmann::json reply = nlohmann::json::parse(withPassword.out);
    EXPECT_EQ(reply["containsPersonalData"], true);
    EXPECT_EQ(reply["archive"]["status"], "archived");
    fs::path output = reply["output"].get<std::string>();
    EXPECT_EQ(output.filename().string(), "委任書_AI編碼_改寫_已還原含個資.txt");
    EXPECT_EQ(storetest::readFile(output), "AI 摘要：請聯繫當事人。\n" + sourceText);

    // The unchanged copy gives the original back byte for byte.
    ProcessOutcome exact =
        home.runWithInput({"restore", copy.string(), "--archive", restoreFile.string(), "--password-stdin"}, password);
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(storetest::readFile(nlohmann::json::parse(exact.out)["output"].get<std::string>()), sourceText);

    ProcessOutcome wrong = home.runWithInput(
        {"restore", edited.string(), "--archive", restoreFile.string(), "--password-stdin"}, "not the password!!\n");
    EXPECT_EQ(errorOf(wrong), "無法讀取還原檔：密碼錯誤、格式不符或檔案已損壞，未寫出任何原文。");
}
