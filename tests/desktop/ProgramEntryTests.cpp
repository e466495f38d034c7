#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <sys/wait.h>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/shell/ProgramEntry.h"

using namespace velvane::desktop;
using velvane::testsupport::TemporaryFolder;

namespace {

struct EntryCase {
    std::vector<std::string> arguments;
    int status;
    bool started;
};

TEST(ProgramEntryTest, ProcessModeFollowsTheArguments) {
    const std::vector<EntryCase> cases = {
        {{"Velvane", "internal-vault-review"}, 64, false},
        {{"Velvane", "internal-vault-review", "a.json", "b.json"}, 64, false},
        {{"Velvane", "internal-vault-review", "request.json"}, 1, false},
        {{"Velvane", "INTERNAL-VAULT-REVIEW"}, 7, true},
        {{"Velvane", "internal-vault-reviews", "x"}, 7, true},
        {{"Velvane"}, 7, true},
        {{"Velvane", "/tmp/a.pdf"}, 7, true},
    };
    for (const auto& item : cases) {
        bool started = false;
        int status = programEntry(item.arguments, [&] {
            started = true;
            return 7;
        });
        EXPECT_EQ(status, item.status) << item.arguments.size();
        EXPECT_EQ(started, item.started) << item.arguments.size();
    }
}

int runProgram(const std::string& arguments) {
    std::string command = "QT_QPA_PLATFORM=offscreen '" VELVANE_BUNDLE_DIR "/bin/Velvane' " + arguments + " 2>/dev/null";
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ProgramEntryTest, VaultReviewWithWrongArgumentsExits64) {
    EXPECT_EQ(runProgram("internal-vault-review"), 64);
    EXPECT_EQ(runProgram("internal-vault-review a b"), 64);
    EXPECT_EQ(runProgram("internal-vault-review request.json"), 1);
}

// Clicks the default button of the modal alert once it shows; records its texts.
struct AlertWatcher {
    QString title, text, informative;
    void arm() {
        QTimer::singleShot(20, [this] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert) return arm();
            title = alert->windowTitle();
            text = alert->text();
            informative = alert->informativeText();
            alert->button(QMessageBox::Ok)->click();
        });
    }
};

TEST(InstallLeaseTest, HeldExclusivelyElsewhereShowsTheAlertAndRefuses) {
    TemporaryFolder folder;
    velvane::core::InstallLease installer(true, folder / "OstrellRuntime");
    AlertWatcher watcher;
    watcher.arm();
    EXPECT_FALSE(takeInstallLease(folder / "OstrellRuntime").has_value());
    EXPECT_EQ(watcher.text, "Ostrell 正在更新");
    EXPECT_EQ(watcher.informative, "請等待安裝完成後再開啟；文件與案件資料保留。");
    EXPECT_FALSE(watcher.informative.contains("CLI"));
}

TEST(InstallLeaseTest, SharedWithOtherProgramsAndExclusiveAfterwardsRefused) {
    TemporaryFolder folder;
    auto first = takeInstallLease(folder / "OstrellRuntime");
    auto second = takeInstallLease(folder / "OstrellRuntime");
    ASSERT_TRUE(first && second);
    EXPECT_NE(velvane::testsupport::thrownMessage([&] { velvane::core::InstallLease(true, folder / "OstrellRuntime"); }), "");
    first->close();
    second->close();
    EXPECT_EQ(velvane::testsupport::thrownMessage([&] { velvane::core::InstallLease(true, folder / "OstrellRuntime"); }), "");
}

}  // namespace
