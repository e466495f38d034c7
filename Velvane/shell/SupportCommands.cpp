#include "Velvane/shell/SupportCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "Velvane/main-window/ProblemReport.h"
#include "Velvane/shell/QuitController.h"
#include "Velvane/windows/FileManager.h"
#include "Velvane/windows/SessionHandle.h"
#include "Velvane/windows/ToolRegistry.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

using core::Branding;
using core::ProductSupport;

namespace {

QAction* windowItem(QMenu& menu, const QString& title, const std::string& id) {
    QAction* action = menu.addAction(title, [id] { WindowCoordinator::shared().openWindow(id); });
    QObject::connect(&menu, &QMenu::aboutToShow, action, [action, id] { action->setEnabled(ToolRegistry::shared().available(id)); });
    action->setEnabled(ToolRegistry::shared().available(id));
    return action;
}

}  // namespace

void installMenus(QMenuBar& bar, SessionHandle& session, QuitController& quit, FileCommands commands) {
    QMenu* file = bar.addMenu("檔案");
    QAction* open = file->addAction("開啟文件…", commands.chooseDocument);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* queue = file->addAction("加入檔案到佇列…", commands.addToQueue);
    auto follow = [open, queue, &session] {
        open->setEnabled(!session.busy());
        queue->setEnabled(ToolRegistry::shared().available("batch"));
    };
    QObject::connect(&session, &SessionHandle::changed, open, follow);
    follow();
    file->addSeparator();
    QAction* settings = file->addAction("設定…", [] { WindowCoordinator::shared().openWindow("settings"); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction* end = file->addAction("結束", [&quit] { quit.requestQuit(); });
    end->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    end->setShortcutContext(Qt::ApplicationShortcut);
    installSupportCommands(bar);
}

void installSupportCommands(QMenuBar& bar) {
    QMenu* help = bar.addMenu("說明");
    windowItem(*help, QString::fromStdString("關於 " + Branding::productName() + "…"), "about");
    windowItem(*help, "檢查新版…", "updates");
    help->addSeparator();
    windowItem(*help, "檢查中斷工作…", "work-recovery");
    help->addAction("回報問題…", [] { openProblemReport(std::nullopt); });
    help->addAction(QString::fromStdString(ProductSupport::publisher() + "官網"), [] { openAddress(ProductSupport::website()); });
    help->addSeparator();
    windowItem(*help, "版權與第三方授權…", "about");
}

}  // namespace velvane::desktop
