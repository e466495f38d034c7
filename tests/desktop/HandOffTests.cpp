#include <gtest/gtest.h>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/shell/ShellWindows.h"
#include "Velvane/windows/ToolRegistry.h"
#include "Velvane/windows/WindowCoordinator.h"

using namespace velvane::desktop;
using velvane::testsupport::FakeSession;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::machine;

namespace {

TEST(ArchiveHandOff, RefusedWhileTheMainWindowWorksElseOpensWithTheFingerprint) {
    TemporaryFolder folder;
    FakeSession session(machine(16), folder / "settings.json");
    struct Case {
        bool busy, textBusy, opens;
    };
    for (const Case& item : {Case{true, false, false}, Case{false, true, false}, Case{false, false, true}}) {
        session.setBusy(item.busy, item.textBusy);
        session.lastError.clear();
        session.opened.clear();
        openFromArchive(session, "/data/原稿.pdf", std::string(64, 'b'));
        ASSERT_EQ(session.opened.size(), item.opens ? 1u : 0u);
        if (item.opens) {
            EXPECT_EQ(session.opened[0].url, "/data/原稿.pdf");
            EXPECT_EQ(session.opened[0].expectedFingerprint, std::string(64, 'b'));
            EXPECT_FALSE(session.opened[0].preferActiveCase);
            EXPECT_EQ(session.lastError, "");
        } else {
            EXPECT_EQ(session.lastError, "主視窗正在處理文件，請稍後接續。");
        }
    }
}

TEST(WindowScenes, SingleWindowsOpenOnceAndUnregisteredOnesNotAtAll) {
    TemporaryFolder folder;
    FakeSession session(machine(16), folder / "settings.json");
    ToolRegistry registry;
    registerShellWindows(registry, session);
    WindowCoordinator coordinator(registry);
    coordinator.setSession(&session);
    QWidget* about = coordinator.openWindow("about");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "關於 Ostrell");
    EXPECT_EQ(coordinator.openWindow("about"), about);
    EXPECT_EQ(about->minimumSize(), about->maximumSize());  // sized by its content
    EXPECT_EQ(coordinator.openWindow("updates"), nullptr);
    QWidget* archive = coordinator.openWindow("export-archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->windowTitle(), "匯出歸檔");
    EXPECT_EQ(archive->size(), QSize(880, 700));
    const std::vector<std::string> expected = {"about", "settings", "work-recovery", "export-archive"};
    for (const auto& id : expected) EXPECT_TRUE(registry.available(id)) << id;
    about->close();
    archive->close();
    QTest::qWait(10);
    EXPECT_EQ(coordinator.window("about"), nullptr);
}

}  // namespace
