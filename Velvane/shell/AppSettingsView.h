#pragma once
// The settings window: edits a draft of the shared settings and saves it through the session.
#include <QWidget>
#include <map>

#include "VelvaneCore/foundation/AppSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velvane::desktop {

class SessionHandle;

class AppSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AppSettingsView(SessionHandle& session, QWidget* parent = nullptr);

    const core::AppSettings& draft() const { return draft_; }
    bool saved() const { return saved_; }
    // Reloads the session's settings into the draft, as when the window is shown.
    void reload();
    void restoreDefaults();
    void save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void edit(const std::function<void(core::AppSettings&)>& change);
    void refresh();

    SessionHandle& session_;
    core::AppSettings draft_;
    bool saved_ = false;
    bool refreshing_ = false;

    QLabel* machineLine_ = nullptr;
    QLabel* requirements_ = nullptr;
    QComboBox* plan_ = nullptr;
    QLabel* tierHeadline_ = nullptr;
    QLabel* tierDescription_ = nullptr;
    QLabel* rulesNote_ = nullptr;
    QComboBox* ocr_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    QComboBox* language_ = nullptr;
    QComboBox* mode_ = nullptr;
    QCheckBox* archive_ = nullptr;
    QCheckBox* recovery_ = nullptr;
    QCheckBox* nameEnding_ = nullptr;
    std::map<core::PIIKind, QCheckBox*> kinds_;
    QLabel* savedLabel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* officeSetup_ = nullptr;
    QPushButton* updates_ = nullptr;
};

}  // namespace velvane::desktop
