#pragma once
// The conversion list of a text document: every review group with what the export writes in its
// place, filtered by kind, text and pending persons; bulk masking, roles, the occurrences of one
// group and the start of a case-person assignment.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velvane/review/SheetDialog.h"
#include "Velvane/review/TextWorkspaceModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QVBoxLayout;

namespace velvane::app {

class IdentityAssignmentSheet;

class IdentityListSheet : public SheetDialog {
    Q_OBJECT
public:
    explicit IdentityListSheet(TextWorkspaceModel& model, QWidget* parent = nullptr);

    bool compact() const;
    const std::set<core::UUID>& selection() const { return selection_; }
    std::optional<core::UUID> detailGroupID() const { return detailGroup_ ? std::optional(detailGroup_->id) : std::nullopt; }

    QLineEdit* searchField() const { return query_; }
    QComboBox* kindPicker() const { return category_; }
    QCheckBox* attentionBox() const { return attention_; }
    QTableWidget* table() const { return table_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* maskSelectedButton() const { return maskSelected_; }
    QPushButton* keepSelectedButton() const { return keepSelected_; }
    QLabel* selectedCountLabel() const { return selectedCount_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* messageLabel() const { return message_; }
    QWidget* detailSection() const { return detail_; }
    IdentityAssignmentSheet* assignmentSheet() const { return assignmentSheet_; }
    void selectGroups(const std::set<core::UUID>& ids);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderTable();
    void renderDetail();
    void tableSelectionChanged();
    void loadRoles();
    void startAssignment(const core::ReviewGroup& group);
    QWidget* rolePicker(const core::ReviewGroup& group, QWidget* parent);
    QWidget* occurrenceRow(const core::Mask& mask, QWidget* parent);
    std::string roleOf(const core::UUID& group) const;

    TextWorkspaceModel& model_;
    std::set<core::UUID> selection_;
    std::optional<bool> attentionOnly_;
    std::optional<std::string> locationError_;
    std::vector<core::ReviewGroup> results_;
    std::set<core::UUID> pending_;
    std::optional<core::ReviewGroup> detailGroup_;
    bool renderingTable_ = false;
    bool renderedCompact_ = false;

    QVBoxLayout* layout_;
    QLineEdit* query_;
    QToolButton* undo_;
    QToolButton* redo_;
    QComboBox* category_;
    QCheckBox* attention_;
    QPushButton* selectAll_;
    QLabel* selectedCount_;
    QPushButton* maskSelected_;
    QPushButton* keepSelected_;
    QTableWidget* table_;
    QLabel* empty_;
    QWidget* detail_;
    QLabel* message_;
    IdentityAssignmentSheet* assignmentSheet_ = nullptr;
};

}  // namespace velvane::app
