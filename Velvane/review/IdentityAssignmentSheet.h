#pragma once
// Chooses which case person a detected person is, or a separate new one, and hands the choice to
// the presenter's apply; shows its refusal and stays open.
#include <functional>
#include <optional>

#include "Velvane/review/SheetDialog.h"
#include "Velvane/session/PersonAssignment.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace velvane::app {

class IdentityAssignmentSheet : public SheetDialog {
    Q_OBJECT
public:
    // Stores the decision: an existing person's id, or none for a separate person; throws to refuse.
    using Apply = std::function<void(const std::optional<core::UUID>&)>;

    IdentityAssignmentSheet(PersonAssignment options, Apply apply, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QPushButton* applyButton() const { return applyButton_; }
    QLabel* errorLabel() const { return error_; }

private:
    void press();
    void finish(const std::optional<core::UUID>& identity);
    void choiceChanged();

    PersonAssignment options_;
    Apply apply_;
    QComboBox* picker_;
    QLabel* error_;
    QPushButton* applyButton_;
};

}  // namespace velvane::app
