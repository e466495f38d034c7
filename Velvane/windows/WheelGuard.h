#pragma once
// Pickers, sliders and number fields inside a scrolling form take the mouse wheel only once the
// user has focused them; otherwise the wheel scrolls the form and no value changes by accident.
#include <QObject>

class QWidget;

namespace velvane::desktop {

class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Guards the pickers, sliders and number fields that root holds now: call it once the form is built.
    static void install(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velvane::desktop
