#pragma once
// The export-archive window: find a saved copy again, check it, re-point a moved copy or original,
// register pending receipts and resume work on the original in the main window.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Velvane/export-archive/ExportArchiveModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace velvane::desktop {

class ExportArchiveView : public QWidget {
    Q_OBJECT
public:
    // open: hands a file and its expected fingerprint to the main window.
    using OpenAction = std::function<void(const std::filesystem::path&, const std::optional<std::string>&)>;
    // A modal single-file chooser with a prompt; none when cancelled.
    using FileChooser = std::function<std::optional<std::filesystem::path>(const QString& prompt)>;

    ExportArchiveView(std::unique_ptr<ExportArchiveModel> model, OpenAction open, QWidget* parent = nullptr);

    ExportArchiveModel& model() { return *model_; }
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void refresh();

    void showCopy();
    void resumeOriginal();
    void relocateCopy();
    void relocateOriginal();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillDetail(const core::ExportArchiveEntry& entry);

    std::unique_ptr<ExportArchiveModel> model_;
    OpenAction open_;
    FileChooser chooseFile_;
    bool loadedOnShow_ = false;
    bool refreshing_ = false;

    QLineEdit* search_ = nullptr;
    QComboBox* project_ = nullptr;
    QComboBox* status_ = nullptr;
    QLabel* count_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QLabel* attention_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* relocateCopy_ = nullptr;
    QPushButton* relocateOriginal_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* showCopy_ = nullptr;
    QPushButton* resume_ = nullptr;
};

}  // namespace velvane::desktop
