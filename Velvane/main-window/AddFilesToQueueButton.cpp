#include "Velvane/main-window/AddFilesToQueueButton.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/Drops.h"

namespace velvane::desktop {

AddFilesToQueueButton::AddFilesToQueueButton(ContentView& view, QWidget* parent)
    : QPushButton("加入檔案到佇列…", parent), view_(view) {
    setObjectName("addToQueue");
    setToolTip("點選或把一份以上的檔案拖到這裡，再確認所屬案件。");
    setAcceptDrops(true);
    connect(this, &QPushButton::clicked, this, [this] { view_.openWindow("batch"); });
}

void AddFilesToQueueButton::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return event->ignore();
    targeted_ = true;
    update();
    event->acceptProposedAction();
}

void AddFilesToQueueButton::dragLeaveEvent(QDragLeaveEvent*) {
    targeted_ = false;
    update();
}

void AddFilesToQueueButton::dropEvent(QDropEvent* event) {
    targeted_ = false;
    update();
    const auto urls = droppedPaths(*event->mimeData());
    auto& model = view_.model();
    const auto& batch = model.services().batchIntake;
    const bool accepted = batch && batch->accept(urls, model.activeProjectID());
    view_.openWindow("batch");
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void AddFilesToQueueButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!targeted_) return;
    QPainter painter(this);
    drawDropOutline(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 6, 2);
}

}  // namespace velvane::desktop
