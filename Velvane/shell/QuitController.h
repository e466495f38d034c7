#pragma once
// The one path of quitting: Ctrl+Q, the menu item "結束" and closing the last main window all ask
// the delegate; a refused quit raises the window and says why.
#include <QObject>
#include <QPointer>
#include <functional>

#include "Velvane/shell/OstrellAppDelegate.h"

class QWidget;

namespace velvane::desktop {

class QuitController : public QObject {
    Q_OBJECT
public:
    // quit ends the event loop (QCoreApplication::quit unless replaced).
    QuitController(core::PendingWorkShutdown& registry, std::function<void()> quit = {}, QObject* parent = nullptr);

    void setMainWindow(QWidget* window) { window_ = window; }
    // Asks to quit; true when the application quits at once.
    bool requestQuit();
    OstrellAppDelegate& delegate() { return delegate_; }

    static constexpr const char* refusedTitle = "尚未結束 Ostrell";
    static constexpr const char* refusedText =
        "表格工作尚未完成儲存、等待逾時，或開啟中的工作已變更。請回到表格工具查看儲存狀態並重試；目前變更仍保留在程式內。";

private:
    void answered(bool quit);

    std::function<void()> quit_;
    OstrellAppDelegate delegate_;
    QPointer<QWidget> window_;
};

}  // namespace velvane::desktop
