#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "tests/desktop/support/MainWindowFixture.h"
#include "Velvane/main-window/ContentView.h"
#include "Velvane/shell/VelvaneApp.h"
#include "Velvane/windows/ToolRegistry.h"

using namespace velvane::desktop;
using velvane::testsupport::FakeBatchIntake;
using velvane::testsupport::MachineProbe;
using velvane::testsupport::machine;

namespace {

QStringList labels(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "—" : action->text());
    return texts;
}

QMenu* menuNamed(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions())
        if (action->text() == title) return action->menu();
    return nullptr;
}

TEST(Application, MainWindowSizesMenusAndRegisteredWindows) {
    MachineProbe probe(machine(16));
    velvane::app::SessionServices services;
    services.batchIntake = std::make_shared<FakeBatchIntake>();
    services.openPanel = [](const std::vector<std::string>&) { return std::nullopt; };
    VelvaneApp app(services);
    MainWindow& window = app.window();
    EXPECT_EQ(window.windowTitle(), "Ostrell｜離線個資遮蔽軟體");
    EXPECT_EQ(window.size(), QSize(1180, 820));
    EXPECT_EQ(window.content().minimumSize(), QSize(1000, 700));
    EXPECT_EQ(window.minimumSize(), QSize(1000, 700 + window.menuBar()->sizeHint().height()));

    QMenu* file = menuNamed(window.menuBar(), "檔案");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(labels(file), (QStringList{"開啟文件…", "加入檔案到佇列…", "—", "設定…", "—", "結束"}));
    EXPECT_EQ(file->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(file->actions().back()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* help = menuNamed(window.menuBar(), "說明");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(labels(help), (QStringList{"關於 Ostrell…", "檢查新版…", "—", "檢查中斷工作…", "回報問題…",
                                        "Ostrell 軟體有限公司官網", "—", "版權與第三方授權…"}));
    emit help->aboutToShow();
    EXPECT_TRUE(help->actions()[0]->isEnabled());
    EXPECT_FALSE(help->actions()[1]->isEnabled());  // the update window is not registered yet

    // Closing the window asks to quit instead of closing it.
    window.show();
    window.close();
    EXPECT_TRUE(window.isVisible());
    for (const char* id : {"about", "settings", "work-recovery", "export-archive"}) ToolRegistry::shared().removeFactory(id);
}

}  // namespace
