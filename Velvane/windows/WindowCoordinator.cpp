#include "Velvane/windows/WindowCoordinator.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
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

namespace {

// The usable part of the screen the opener is on (the primary screen without one).
QRect availableArea(QWidget* opener) {
    QScreen* screen = opener ? opener->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

}  // namespace

QRect WindowCoordinator::placement(QSize size, const std::optional<QRect>& opener, const QRect& screen) {
    QRect frame(QPoint(0, 0), size.boundedTo(screen.size()));
    frame.moveCenter(opener ? opener->center() : screen.center());
    frame.moveLeft(std::clamp(frame.left(), screen.left(), std::max(screen.left(), screen.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), screen.top(), std::max(screen.top(), screen.bottom() - frame.height() + 1)));
    return frame;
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
    QWidget* opener = QApplication::activeWindow();
    QWidget* view = registry_.create(id, context);
    if (!view) return nullptr;
    view->setParent(nullptr, Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(entry->title);
    const QRect screen = availableArea(opener);
    if (entry->fixedToContent) {
        view->adjustSize();
        view->setFixedSize(view->size());
    } else {
        // Never larger than the screen: a window whose content needs more scrolls or squeezes.
        const QSize least = view->minimumSizeHint().boundedTo(screen.size());
        view->setMinimumSize(least);
        if (entry->width > 0)
            view->resize(QSize(std::max(entry->width, least.width()), std::max(entry->height, least.height()))
                             .boundedTo(screen.size()));
    }
    // Centred on the window that opened it and kept on its screen.
    const QRect frame = placement(view->size(), opener ? std::optional<QRect>(opener->frameGeometry()) : std::nullopt,
                                  screen);
    view->move(frame.topLeft());
    // Esc closes a side window like its close box does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, view, &QWidget::close);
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
