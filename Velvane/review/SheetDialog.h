#pragma once
// A window-modal sheet: opened with open(), Escape cancels, and while it saves neither Escape nor
// closing the window dismisses it.
#include <QDialog>

#include "Velvane/review/ReviewWidgets.h"

namespace velvane::app {

class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);
    bool saving() const { return saving_; }
    void reject() override;

protected:
    // Disables every control while true.
    void setSaving(bool saving);
    void closeEvent(QCloseEvent* event) override;

private:
    bool saving_ = false;
};

}  // namespace velvane::app
