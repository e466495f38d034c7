#pragma once
// The page area of the main window: the drop zone before a document is open; then the action bar,
// mask tools, search bar, removed-page banner, the zoomable page canvas and the navigation bar;
// beside it, once analysed, the side slot that the review panel (or the keyword panel) fills.
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "Velvane/main-window/PageCanvas.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QStackedLayout;
class QVBoxLayout;

namespace velvane::desktop {

class ContentView;
class ElidingLabel;

class PagePane : public QWidget {
    Q_OBJECT
public:
    explicit PagePane(ContentView& view);

    void refresh();
    PageCanvas& canvas() const { return *canvas_; }
    QScrollArea& scroller() const { return *scroller_; }
    // The container the side panels are placed in; empty until one registers.
    QWidget& sideSlot() const { return *side_; }
    // The canvas scale at the current zoom for the visible area.
    double canvasScale() const;
    QLabel& pageLabel() const { return *pageLabel_; }
    QSplitter& splitter() const { return *splitter_; }
    // The side panel's width now, 0 while it is hidden.
    int sidePanelWidth() const;
    // The page keeps at least this much of the window when the side panel is widened.
    static constexpr int minimumPageWidth = 420;
    QPushButton& undoButton() const { return *undo_; }
    QPushButton& redoButton() const { return *redo_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildDropZone();
    QWidget* buildDocument();
    void refreshActionBar();
    void refreshCanvas();
    void refreshSide();

    ContentView& view_;
    QStackedLayout* stack_ = nullptr;
    QWidget* dropZone_ = nullptr;
    QLabel* requirements_ = nullptr;
    QLabel* vaultWaiting_ = nullptr;
    QWidget* document_ = nullptr;

    QWidget* actionBar_ = nullptr;
    ElidingLabel* fileName_ = nullptr;
    QLabel* documentStatus_ = nullptr;
    QPushButton* removePage_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* solid_ = nullptr;
    QPushButton* manual_ = nullptr;
    QPushButton* area_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* change_ = nullptr;

    QWidget* maskTools_ = nullptr;
    QLabel* help_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* redo_ = nullptr;
    QPushButton* toggleMask_ = nullptr;

    QWidget* searchBar_ = nullptr;
    QLabel* searchPosition_ = nullptr;
    QLabel* estimated_ = nullptr;
    QLabel* removedBanner_ = nullptr;

    QWidget* display_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QPushButton* reload_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    PageCanvas* canvas_ = nullptr;
    int64_t canvasPage_ = -1;

    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* reviewedMark_ = nullptr;
    QSlider* zoom_ = nullptr;
    QLabel* zoomLabel_ = nullptr;

    QSplitter* splitter_ = nullptr;
    QWidget* side_ = nullptr;
    QWidget* sidePanel_ = nullptr;
    int sideWidth_ = 330;
    std::string sidePanelID_;
};

class StatusArea : public QWidget {
    Q_OBJECT
public:
    explicit StatusArea(ContentView& view);
    void refresh();
    static constexpr const char* cancellingText = "正在取消，等待目前的本機運算結束…";
    static constexpr const char* noFileManagerText = "找不到可顯示檔案的檔案管理程式。文件位於：";

private:
    void reveal(const std::optional<std::filesystem::path>& file);
    ContentView& view_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* draft_ = nullptr;
    QPushButton* output_ = nullptr;
    QLabel* timing_ = nullptr;
};

}  // namespace velvane::desktop
