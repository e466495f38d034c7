#include "Velvane/review/SheetDialog.h"

#include <QCloseEvent>

namespace velvane::app {

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) { setWindowModality(Qt::WindowModal); }

void SheetDialog::setSaving(bool saving) {
    saving_ = saving;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(!saving);
}

void SheetDialog::reject() {
    if (!saving_) QDialog::reject();
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace velvane::app
