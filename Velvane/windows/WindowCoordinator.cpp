#include "Velvane/windows/WindowCoordinator.h"

#include <QDialog>
#include <QLayout>
#include <QVBoxLayout>

namespace velvane::desktop {

WindowCoordinator& WindowCoordinator::shared() {
    static WindowCoordinator coordinator;
    return coordinator;
}

QWidget* WindowCoordinator::window(const std::string& id) const {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.data();
}

QWidget* WindowCoordinator::openWindow(const std::string& id) {
    if (QWidget* open = window(id)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    const ToolEntry* entry = registry_.entry(id);
    if (!entry) return nullptr;
    ToolContext context;
    context.session = session_;
    QWidget* view = registry_.create(id, context);
    if (!view) return nullptr;
    view->setParent(nullptr, Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(entry->title);
    if (entry->fixedToContent) {
        view->adjustSize();
        view->setFixedSize(view->size());
    } else {
        view->setMinimumSize(view->minimumSizeHint());
        if (entry->width > 0) view->resize(std::max(entry->width, view->minimumWidth()), std::max(entry->height, view->minimumHeight()));
    }
    windows_[id] = view;
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

QDialog* sheetDialog(const ToolEntry& entry, QWidget* view, QWidget* parent) {
    auto* dialog = qobject_cast<QDialog*>(view);
    if (!dialog) {
        dialog = new QDialog(parent);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    } else {
        dialog->setParent(parent, dialog->windowFlags() | Qt::Dialog);
    }
    dialog->setWindowTitle(entry.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (entry.width > 0) dialog->resize(entry.width, entry.height);
    return dialog;
}

QDialog* WindowCoordinator::presentSheet(const std::string& id, QWidget* parent, ToolContext context) {
    const ToolEntry* entry = registry_.entry(id);
    if (!entry) return nullptr;
    context.parent = parent;
    if (!context.session) context.session = session_;
    QWidget* view = registry_.create(id, context);
    if (!view) return nullptr;
    QDialog* dialog = sheetDialog(*entry, view, parent);
    dialog->open();
    return dialog;
}

}  // namespace velvane::desktop
