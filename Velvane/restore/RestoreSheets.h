#pragma once
// The restore sheet and the recovery password sheet: thin views over their models. File panels
// come in as actions so that tests can answer them.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velvane/restore/RestoreDocumentModel.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

namespace velvane::desktop {

struct RestorePanels {
    // The allowed extensions (empty: any file) → the chosen file.
    std::function<std::optional<std::filesystem::path>(const std::vector<std::string>& extensions)> chooseFile;
    // The AI-edited document → where the restored copy goes.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& document)> chooseDestination;
    std::function<std::optional<std::filesystem::path>()> chooseFolder;
    // Shows the file in the file manager.
    std::function<void(const std::filesystem::path&)> showInFileManager;
    // Asks the user to allow the agent; true for "確認這份文件與還原來源".
    std::function<bool(const std::string& message)> confirmAgent;
    static RestorePanels standard(QWidget* parent);
};

class RestoreDocumentSheet : public QDialog {
    Q_OBJECT
public:
    RestoreDocumentSheet(std::shared_ptr<RestoreDocumentModel> model, RestorePanels panels, QWidget* parent = nullptr);
    RestoreDocumentModel& model() { return *model_; }
    void refresh();

protected:
    void reject() override;

private:
    std::shared_ptr<RestoreDocumentModel> model_;
    RestorePanels panels_;
    QPushButton* documentButton_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    QComboBox* sources_ = nullptr;
    QLabel* sourcePath_ = nullptr;
    QPushButton* chooseArchive_ = nullptr;
    QPushButton* addFolder_ = nullptr;
    QLineEdit* password_ = nullptr;
    QRadioButton* editedMode_ = nullptr;
    QRadioButton* exactMode_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* agentRow_ = nullptr;
    QPushButton* confirmAgent_ = nullptr;
    QPushButton* withdraw_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* showResult_ = nullptr;
    QPushButton* restore_ = nullptr;
    bool refreshing_ = false;
    bool asking_ = false;
};

class RecoveryPasswordSheet : public QDialog {
    Q_OBJECT
public:
    using ChooseLocation = std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)>;
    RecoveryPasswordSheet(RecoveryPasswordModel::Save save, ChooseLocation chooseLocation, QWidget* parent = nullptr);
    RecoveryPasswordModel& model() { return model_; }
    void refresh();

private:
    RecoveryPasswordModel model_;
    ChooseLocation chooseLocation_;
    QCheckBox* encrypted_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QPushButton* location_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace velvane::desktop
