#include "Velvane/shell/QuitController.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

namespace velvane::desktop {

QuitController::QuitController(core::PendingWorkShutdown& registry, std::function<void()> quit, QObject* parent)
    : QObject(parent),
      quit_(quit ? std::move(quit) : [] { QCoreApplication::quit(); }),
      delegate_(registry, [this](bool prepared) { answered(prepared); }) {}

bool QuitController::requestQuit() {
    if (delegate_.applicationShouldTerminate() != OstrellAppDelegate::TerminateReply::now) return false;
    quit_();
    return true;
}

void QuitController::answered(bool prepared) {
    if (prepared) {
        quit_();
        return;
    }
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, refusedTitle, refusedTitle, QMessageBox::NoButton, window_);
    alert->setObjectName("quitRefused");
    alert->setInformativeText(refusedText);
    alert->addButton("回到程式", QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

}  // namespace velvane::desktop
