#pragma once
// The PowerPoint choice: whole-page pictures or editable text boxes.
#include <functional>

#include "Velvane/review/SheetDialog.h"

class QPushButton;

namespace velvane::app {

class SlidesSheet : public SheetDialog {
    Q_OBJECT
public:
    // Called after the sheet has closed: true for page pictures, false for text boxes.
    explicit SlidesSheet(std::function<void(bool pages)> chosen, QWidget* parent = nullptr);
    QPushButton* pagesButton() const { return pages_; }
    QPushButton* textButton() const { return text_; }

private:
    QPushButton* pages_;
    QPushButton* text_;
};

}  // namespace velvane::app
