// The dispatcher and the process entry, through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileLock.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELVANE_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string errorLine(const std::string& message) { return "{\"error\":\"" + message + "\"}\n"; }

const std::string blocked =
    "{\"action\":\"open_gui\",\"message\":\"操作未完成，請在 Ostrell 本機介面檢查；不要讀取原文或私有紀錄。\","
    "\"readable\":false,\"status\":\"blocked\"}\n";

// A home with three documents: NEW never analysed, JOB with a job but no review, DONE analysed.
class Documents : public ::testing::Test {
protected:
    Documents() {
        newFile = home.path() / "new.pdf";
        jobFile = home.path() / "job.pdf";
        doneFile = home.path() / "done.pdf";
        storetest::makeDocument(newFile, "new document");
        using namespace velvane::core;
        std::string jobPrint = storetest::makeDocument(jobFile, "job only");
        DocumentJobStore().save(storetest::jobFor(storetest::keyFor(jobFile, jobPrint), 1, {0}));
        std::string donePrint = storetest::makeDocument(doneFile, "analysed");
        auto key = storetest::keyFor(doneFile, donePrint);
        DocumentJobStore().save(storetest::jobFor(key, 1, {0}));
        AnalysisProgressStore().saveReview(storetest::reviewFor(key, {storetest::maskOn(0, 0.2)}));
    }
    CommandLineHome home;
    fs::path newFile, jobFile, doneFile;
};

TEST_F(Documents, ErrorTable) {
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::string NEW = newFile, JOB = jobFile, DONE = doneFile;
    const std::vector<Case> cases = {
        {{"Help"}, errorLine("不支援的指令，請執行 velvane help。")},
        {{"frobnicate"}, errorLine("不支援的指令，請執行 velvane help。")},
        {{"frobnicate", NEW}, errorLine("不支援的指令，請執行 velvane help。")},
        {{"review", NEW, "--bogus", "1"}, errorLine("找不到此內容的處理進度，請先 analyze。")},
        {{"review", "--bogus", "1"}, errorLine("請指定檔案路徑。")},
        {{"frobnicate", JOB}, errorLine("不支援的指令，請執行 velvane help。")},
        {{"frobnicate", DONE}, errorLine("不支援的指令，請執行 velvane help。")},
        {{"review", DONE, "--page"}, errorLine("參數缺少值：--page")},
        {{"review", DONE, "--page=3"}, errorLine("參數缺少值：--page=3")},
        {{"review", DONE, "--yes", "--yes"}, errorLine("重複參數：--yes")},
        {{"review", DONE, NEW}, errorLine("一次只能處理一份文件。")},
        {{"internal-ocr-page", "--all", "x"}, errorLine("不支援的參數，請執行 velvane help。")},
        {{"internal-ocr-page"}, errorLine("請指定檔案路徑。")},
        {{"environment", "--bogus", "1"}, errorLine("不支援的參數，請執行 velvane help。")},
        {{"history", "--yes"}, errorLine("不支援的參數，請執行 velvane help。")},
        {{"agent-status", DONE, "--force"}, blocked},
        {{"agent-status"}, blocked},
        {{"agent-bogus", NEW, "--bogus", "1"}, blocked},
        {{"mcp", "--yes", "--yes"}, blocked},
        {{"table-extract", "--yes", "--yes"}, errorLine("無法檢查表格，請在本機介面檢查來源或參數。")},
        {{"settings", "later"}, errorLine("settings 僅接受 reset 或設定參數。")},
        {{"work-recovery"}, errorLine("請使用 work-recovery status，或 work-recovery retry --snapshot HASH --yes [--use-backup]。")},
        {{"work-recovery", "status", "--yes"}, errorLine("不支援的參數，請執行 velvane help。")},
        {{"work-recovery", "retry", "--yes", "--include-private"}, errorLine("不支援的參數，請執行 velvane help。")},
        {{"work-recovery", "retry", "--yes"}, errorLine("缺少 --snapshot。")},
        {{"work-recovery", "retry", "--snapshot", std::string(64, 'A'), "--yes"},
         errorLine("請先檢查 work-recovery status，再以 --snapshot HASH --yes 確認恢復。")},
        {{"work-recovery", "retry", "--snapshot", std::string(63, 'a'), "--yes"},
         errorLine("請先檢查 work-recovery status，再以 --snapshot HASH --yes 確認恢復。")},
        {{"work-recovery", "retry", "--snapshot", std::string(64, 'a')},
         errorLine("請先檢查 work-recovery status，再以 --snapshot HASH --yes 確認恢復。")},
    };
    for (const auto& c : cases) {
        ProcessOutcome outcome = home.run(c.arguments);
        std::string shown = c.arguments.empty() ? "" : c.arguments.front();
        EXPECT_EQ(outcome.err, c.err) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
        EXPECT_EQ(outcome.status, 1) << shown;
    }
}

TEST_F(Documents, UsageForHelpWordsOnly) {
    const std::string usage = fixture("cli/usage.txt");
    ASSERT_EQ(std::count(usage.begin(), usage.end(), '\n'), 145);
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"help"}, {"--help"}, {"help", "--yes", "x"}, {"--help", doneFile.string()}}) {
        ProcessOutcome outcome = home.run(arguments);
        EXPECT_EQ(outcome.out, usage);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
    }
    EXPECT_EQ(home.run({"help", "--page"}).err, errorLine("參數缺少值：--page"));
}

TEST(Entry, InstallLeaseHeldByAnInstaller) {
    CommandLineHome home;
    fs::path runtime = home.xdg() / "OstrellRuntime";
    fs::create_directories(runtime);
    auto installer = velvane::core::FileLock::tryAcquire(runtime / "activity.lock", velvane::core::LockMode::exclusive);
    ASSERT_TRUE(installer);
    ProcessOutcome outcome = home.run({"settings", "--mode", "rules"});
    EXPECT_EQ(outcome.err, errorLine("Ostrell 視窗、CLI 工作或安裝程序仍在執行。請正常關閉後重試；不會強制結束工作。"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
    // An agent never sees the local reason.
    EXPECT_EQ(home.run({"agent-status", "x"}).err, blocked);
    installer->release();
    EXPECT_EQ(home.run({"settings", "--mode", "rules"}).status, 0);
    EXPECT_TRUE(fs::exists(home.data() / "settings.json"));
}

TEST(Entry, RuntimeFolderThroughALinkIsRefused) {
    CommandLineHome home;
    fs::create_directories(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", home.xdg() / "OstrellRuntime");
    EXPECT_EQ(home.run({"environment"}).err, errorLine("更新鎖定目錄不可使用連結。"));
}

TEST(Entry, InterruptEndsAPlainCommandByTheSignal) {
    CommandLineHome home;
    // "history" of a 64 GiB (sparse) file is busy reading it for a long time; the command is not
    // cancellable, so SIGINT ends the process without any reply.
    fs::path big = home.path() / "big.pdf";
    std::ofstream(big).close();
    fs::resize_file(big, uintmax_t(64) << 30);
    ProcessOutcome outcome = home.runWhile({"history", big.string()}, [](int pid) {
        ::usleep(300'000);
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
