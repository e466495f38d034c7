#pragma once
// Declares two detected persons the same: picks another person group as the target of the source
// group and hands both to the session's merge.
#include <functional>
#include <optional>
#include <vector>

#include "Velvane/review/SheetDialog.h"
#include "VelvaneCore/records/ReviewGroup.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace velvane::app {

class MergePeopleSheet : public SheetDialog {
    Q_OBJECT
public:
    using Groups = std::function<std::vector<core::ReviewGroup>()>;
    using Merge = std::function<void(const core::ReviewGroup& source, const core::UUID& target)>;

    MergePeopleSheet(Groups groups, core::ReviewGroup source, Merge merge, QWidget* parent = nullptr);

    // Rebuilds the candidates from the session's groups, keeping the chosen target when offered.
    void refresh();
    std::optional<core::UUID> target() const { return target_; }

    QComboBox* picker() const { return picker_; }
    QPushButton* confirmButton() const { return confirm_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Groups groups_;
    core::ReviewGroup source_;
    Merge merge_;
    std::optional<core::UUID> target_;
    QComboBox* picker_;
    QPushButton* confirm_;
};

}  // namespace velvane::app
