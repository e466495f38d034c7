#pragma once
// The main document window's content: top rows (or the vault review bar), the page area with
// the page pane and the side-panel slot, the status area, the key monitor, drops, sheets and the
// error alert. Everything it shows comes from the session model through the adapter.
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velvane/main-window/AppModelAdapter.h"
#include "Velvane/windows/ToolRegistry.h"

class QDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace velvane::desktop {

class PagePane;
class StatusArea;
class DropHint;

class ContentView : public QWidget {
    Q_OBJECT
public:
    // closeVault ends the vault original-page review (absent in the application's window).
    ContentView(AppModelAdapter& adapter, std::function<void()> closeVault = {}, QWidget* parent = nullptr);
    ~ContentView() override;

    app::AppModel& model() const { return adapter_.model(); }
    AppModelAdapter& adapter() const { return adapter_; }
    PagePane& pagePane() const { return *pagePane_; }
    StatusArea& statusArea() const { return *statusArea_; }
    QMenu& toolsMenu() const { return *toolsMenu_; }
    QMenu& settingsMenu() const { return *settingsMenu_; }

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    // Zooms by quarter steps (negative: out), within the slider's 100 % to 300 %.
    void stepZoom(int steps);
    bool showingKeywordSearch() const { return showingKeywordSearch_; }
    void toggleKeywordSearch();
    int pdfToolMode() const { return pdfToolMode_; }
    bool targeted() const { return targeted_; }

    // Presents the registered sheet over the window (open(), never exec()).
    QDialog* presentSheet(const std::string& id, int mode = 0);
    QDialog* sheet() const { return sheet_; }
    void openWindow(const std::string& id);
    // Asks before clearing the document's records and processing it again.
    void confirmClear();
    // The key monitor's switch: a document, no work running, pages to show.
    bool keysEnabled() const;
    // Routes dropped files (one idle file opens here, the rest go to the work list).
    bool drop(const std::vector<std::filesystem::path>& urls);
    bool machinePasses() const;

    // Rebuilds every part from the model.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildToolbarRow();
    QWidget* buildQueueRow();
    QWidget* buildVaultBar();
    void react();
    void presentModelSheets();
    void showErrorAlert();
    void setTargeted(bool targeted);
    bool handleKey(QKeyEvent* event);
    void sheetClosed(const std::string& id);

    AppModelAdapter& adapter_;
    std::function<void()> closeVault_;
    double zoom_ = 1.0;
    bool targeted_ = false;
    bool showingKeywordSearch_ = false;
    int pdfToolMode_ = 0;

    QPointer<QDialog> sheet_;
    std::string sheetID_;
    std::function<void()> pending_;
    QPointer<QMessageBox> errorAlert_;

    // What the reactions compare with.
    std::optional<std::filesystem::path> seenSource_, seenOutput_;
    uint64_t pageConnection_ = 0;
    std::optional<core::UUID> seenIssue_;

    QWidget* toolbarRow_ = nullptr;
    QWidget* queueRow_ = nullptr;
    QWidget* vaultBar_ = nullptr;
    QLabel* machineStatus_ = nullptr;
    QPushButton* projects_ = nullptr;
    QPushButton* history_ = nullptr;
    QToolButton* toolsButton_ = nullptr;
    QToolButton* settingsButton_ = nullptr;
    QToolButton* vaultMenuButton_ = nullptr;
    QPushButton* endVault_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* settingsMenu_ = nullptr;
    QMenu* vaultMenu_ = nullptr;
    QPushButton* queueButton_ = nullptr;
    QPushButton* addToQueue_ = nullptr;
    QPushButton* archive_ = nullptr;
    PagePane* pagePane_ = nullptr;
    StatusArea* statusArea_ = nullptr;
    DropHint* dropHint_ = nullptr;
};

}  // namespace velvane::desktop
