#pragma once
// Edits the open document's list of organisation names that stay readable: shows the session's
// set one name a line and hands the whole edited text back; parsing and limits are the session's.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Velvane/review/SheetDialog.h"

class QPlainTextEdit;
class QPushButton;

namespace velvane::app {

class PublicOrganizationsSheet : public SheetDialog {
    Q_OBJECT
public:
    using Organizations = std::function<std::set<std::string>()>;
    using ApplyText = std::function<void(const std::string&)>;

    PublicOrganizationsSheet(Organizations organizations, ApplyText apply, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* applyButton() const { return applyButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Organizations organizations_;
    ApplyText apply_;
    QPlainTextEdit* editor_;
    QPushButton* applyButton_;
};

class AppModel;
// The sheet for the window's session: shows its set, applies through setPublicOrganizations.
PublicOrganizationsSheet* publicOrganizationsSheet(std::shared_ptr<AppModel> model, QWidget* parent);

}  // namespace velvane::app
