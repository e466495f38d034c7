#pragma once
// Opens the application's single windows by identifier (at most one of each; opening it again
// brings it forward) and presents registered sheets over a window.
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

#include "Velvane/windows/ToolRegistry.h"

class QDialog;

namespace velvane::desktop {

class WindowCoordinator {
public:
    static WindowCoordinator& shared();
    explicit WindowCoordinator(ToolRegistry& registry = ToolRegistry::shared()) : registry_(registry) {}

    void setSession(SessionHandle* session) { session_ = session; }
    SessionHandle* session() const { return session_; }

    // Where a window of that size opens: centred on the opener's frame (the screen without one),
    // no larger than the screen and moved inside it.
    static QRect placement(QSize size, const std::optional<QRect>& opener, const QRect& screen);
    // The open window, or a new one from the entry's factory; nullptr when none is registered.
    QWidget* openWindow(const std::string& id);
    // The window of that identifier while it is open.
    QWidget* window(const std::string& id) const;
    // Wraps the factory's view in a window-modal dialog over parent and opens it (never exec).
    QDialog* presentSheet(const std::string& id, QWidget* parent, ToolContext context = {});

private:
    ToolRegistry& registry_;
    SessionHandle* session_ = nullptr;
    std::map<std::string, QPointer<QWidget>> windows_;
};

// A view in a dialog, sized by its entry; the dialog owns the view.
QDialog* sheetDialog(const ToolEntry& entry, QWidget* view, QWidget* parent);

}  // namespace velvane::desktop
