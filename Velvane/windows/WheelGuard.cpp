#include "Velvane/windows/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace velvane::desktop {

void WheelGuard::install(QWidget* root) {
    auto* guard = new WheelGuard(root);
    const auto guardAll = [guard](auto widgets) {
        for (QWidget* widget : widgets) {
            // Click or Tab gives focus; the wheel alone does not.
            widget->setFocusPolicy(Qt::StrongFocus);
            widget->installEventFilter(guard);
        }
    };
    guardAll(root->findChildren<QComboBox*>());
    guardAll(root->findChildren<QAbstractSlider*>());
    guardAll(root->findChildren<QAbstractSpinBox*>());
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->hasFocus()) return false;
    // The scroll area around the form takes the turn instead.
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
            QCoreApplication::sendEvent(area->viewport(), event);
            return true;
        }
    event->ignore();
    return true;
}

}  // namespace velvane::desktop
