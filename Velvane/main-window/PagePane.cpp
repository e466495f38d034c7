#include "Velvane/main-window/PagePane.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "Velvane/main-window/AddFilesToQueueButton.h"
#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/Divider.h"
#include "Velvane/windows/ElidingLabel.h"
#include "Velvane/windows/FileManager.h"
#include "Velvane/windows/ToolRegistry.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"

namespace velvane::desktop {

using namespace core;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, const QString& style = "color: #6e6e73;") {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 2);
    label->setFont(font);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

QPushButton* toggle(const QString& text) {
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    return button;
}

QImage pageImage(const app::AppModel::Bitmap& bitmap) {
    if (!bitmap || bitmap->empty()) return {};
    return QImage(bitmap->rgba.data(), bitmap->width, bitmap->height, bitmap->width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace


PagePane::PagePane(ContentView& view) : view_(view) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The side panel starts at its own width; the handle lets the user give it more.
    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName("pageSplitter");
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(5);
    splitter_->setStyleSheet("QSplitter#pageSplitter::handle { background: #d0d0d0; margin: 0 2px; }");
    row->addWidget(splitter_);
    auto* paneHolder = new QWidget;
    stack_ = new QStackedLayout(paneHolder);
    dropZone_ = buildDropZone();
    vaultWaiting_ = new QLabel("正在讀取保管庫原件…");
    vaultWaiting_->setAlignment(Qt::AlignCenter);
    vaultWaiting_->setStyleSheet("color: #6e6e73;");
    document_ = buildDocument();
    stack_->addWidget(dropZone_);
    stack_->addWidget(vaultWaiting_);
    stack_->addWidget(document_);
    paneHolder->setMinimumWidth(minimumPageWidth);
    splitter_->addWidget(paneHolder);
    side_ = new QWidget;
    side_->setObjectName("sideSlot");
    auto* sideLayout = new QHBoxLayout(side_);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(0);
    splitter_->addWidget(side_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (side_->isVisibleTo(this)) sideWidth_ = side_->width();
    });
    side_->hide();
}

QWidget* PagePane::buildDropZone() {
    auto* zone = new QWidget;
    auto* column = new QVBoxLayout(zone);
    column->setSpacing(20);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(44, 44));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel("將檔案拖到這裡");
    QFont big = title->font();
    big.setPixelSize(28);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* kinds = new QLabel("PDF、JPG、PNG、Word、ODT、Excel、PowerPoint 與文字文件");
    kinds->setStyleSheet("color: #6e6e73;");
    kinds->setAlignment(Qt::AlignCenter);
    column->addWidget(kinds);
    auto* openRow = new QHBoxLayout;
    openRow->setSpacing(12);
    openRow->addStretch(1);
    auto* openOne = new QPushButton("開啟單一檔案…");
    openOne->setDefault(true);
    openOne->setMinimumHeight(34);
    connect(openOne, &QPushButton::clicked, this, [this] { view_.model().chooseDocument(); });
    openRow->addWidget(openOne);
    auto* queue = new AddFilesToQueueButton(view_);
    queue->setMinimumHeight(34);
    openRow->addWidget(queue);
    openRow->addStretch(1);
    column->addLayout(openRow);
    auto* hint = new QLabel("按「加入檔案到佇列…」選檔，或把檔案拖到該按鈕，再選擇案件。");
    hint->setStyleSheet("color: #6e6e73;");
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    requirements_ = new QLabel(q(EnvironmentReport::requirementsText()));
    requirements_->setStyleSheet("color: orange;");
    requirements_->setWordWrap(true);
    requirements_->setMaximumWidth(500);
    requirements_->setAlignment(Qt::AlignCenter);
    column->addWidget(requirements_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return zone;
}

QWidget* PagePane::buildDocument() {
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto& model = view_.model();

    actionBar_ = new QWidget;
    auto* bar = new QHBoxLayout(actionBar_);
    bar->setContentsMargins(18, 18, 18, 18);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    fileName_ = new ElidingLabel;
    fileName_->setObjectName("fileName");
    QFont bold = fileName_->font();
    bold.setBold(true);
    fileName_->setFont(bold);
    documentStatus_ = caption({});
    names->addWidget(fileName_);
    names->addWidget(documentStatus_);
    bar->addLayout(names, 1);
    removePage_ = new QPushButton;
    resume_ = new QPushButton("補處理未完成頁");
    solid_ = toggle("預覽結果");
    manual_ = toggle("補框");
    area_ = toggle("框選取消");
    start_ = new QPushButton("開始轉換");
    start_->setDefault(true);
    start_->setMinimumHeight(34);
    change_ = new QPushButton("更換檔案");
    for (QWidget* widget : std::initializer_list<QWidget*>{removePage_, resume_, solid_, manual_, area_, start_, change_})
        bar->addWidget(widget);
    connect(removePage_, &QPushButton::clicked, this, [this, &model] {
        model.setPageRemoved(model.page(), !model.removedPages().count(model.page()));
    });
    connect(resume_, &QPushButton::clicked, this, [&model] { model.startAnalysis(std::nullopt); });
    connect(start_, &QPushButton::clicked, this, [&model] { model.startAnalysis(std::nullopt); });
    connect(solid_, &QPushButton::clicked, this, [&model](bool on) { model.setSolidPreview(on); });
    connect(manual_, &QPushButton::clicked, this, [&model](bool on) { model.setManual(on); });
    connect(area_, &QPushButton::clicked, this, [&model](bool on) { model.setAreaRemoval(on); });
    connect(change_, &QPushButton::clicked, this, [&model] { model.chooseDocument(); });
    column->addWidget(actionBar_);
    column->addWidget(divider());

    maskTools_ = new QWidget;
    auto* tools = new QHBoxLayout(maskTools_);
    tools->setContentsMargins(18, 8, 18, 8);
    help_ = caption({});
    help_->setWordWrap(true);
    tools->addWidget(help_, 1);
    undo_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), {});
    redo_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowForward), {});
    undo_->setObjectName("undo");
    redo_->setObjectName("redo");
    toggleMask_ = new QPushButton;
    toggleMask_->setToolTip("僅影響選取的這一處；Delete 也可取消遮蔽，輸入文字時不觸發。");
    tools->addWidget(undo_);
    tools->addWidget(redo_);
    tools->addWidget(toggleMask_);
    connect(undo_, &QPushButton::clicked, this, [&model] { model.undo(); });
    connect(redo_, &QPushButton::clicked, this, [&model] { model.redo(); });
    connect(toggleMask_, &QPushButton::clicked, this, [&model] {
        if (auto mask = model.selectedMask()) model.setSelectedMaskEnabled(!mask->enabled);
    });
    column->addWidget(maskTools_);

    searchBar_ = new QWidget;
    auto* search = new QHBoxLayout(searchBar_);
    search->setContentsMargins(18, 6, 18, 6);
    searchPosition_ = caption({}, {});
    search->addWidget(searchPosition_);
    auto* previousHit = new QPushButton("上一筆");
    previousHit->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    auto* nextHit = new QPushButton("下一筆");
    nextHit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    search->addWidget(previousHit);
    search->addWidget(nextHit);
    estimated_ = caption("OCR 估計位置");
    search->addWidget(estimated_);
    search->addStretch(1);
    auto* clear = new QPushButton("清除搜尋");
    search->addWidget(clear);
    connect(previousHit, &QPushButton::clicked, this, [&model] { model.stepSearchHit(-1); });
    connect(nextHit, &QPushButton::clicked, this, [&model] { model.stepSearchHit(1); });
    connect(clear, &QPushButton::clicked, this, [&model] { model.setSelectedSearchID(std::nullopt); });
    column->addWidget(searchBar_);

    removedBanner_ = new QLabel;
    removedBanner_->setStyleSheet("color: orange; padding: 10px;");
    column->addWidget(removedBanner_);

    display_ = new QWidget;
    display_->setStyleSheet("background: #e9e9ec;");
    auto* displayLayout = new QStackedLayout(display_);
    loading_ = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->addStretch(1);
    loadingText_ = new QLabel;
    loadingText_->setAlignment(Qt::AlignCenter);
    loadingText_->setStyleSheet("color: #6e6e73;");
    loadingColumn->addWidget(loadingText_);
    reload_ = new QPushButton("重新載入本頁");
    connect(reload_, &QPushButton::clicked, this, [&model] { model.refreshPreview(); });
    loadingColumn->addWidget(reload_, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    scroller_ = new QScrollArea;
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setAlignment(Qt::AlignCenter);
    scroller_->setWidgetResizable(false);
    auto* host = new QWidget;
    host->setStyleSheet("background: transparent;");
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(20, 20, 20, 20);
    canvas_ = new PageCanvas;
    canvas_->setStyleSheet("background: white;");
    hostLayout->addWidget(canvas_, 0, Qt::AlignCenter);
    scroller_->setWidget(host);
    canvas_->add = [&model](const Rect& rect) { model.addManualFrame(rect); };
    canvas_->select = [&model](double x, double y) { model.selectMaskAt(app::PagePoint{x, y}); };
    canvas_->removeArea = [&model](const Rect& rect) { model.cancelMasksInside(rect); };
    displayLayout->addWidget(loading_);
    displayLayout->addWidget(scroller_);
    column->addWidget(display_, 1);

    auto* navigation = new QWidget;
    auto* nav = new QHBoxLayout(navigation);
    nav->setContentsMargins(12, 12, 12, 12);
    previous_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowLeft), {});
    next_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight), {});
    pageLabel_ = new QLabel;
    pageLabel_->setObjectName("pageNumber");
    pageLabel_->setToolTip("左右方向鍵可切換頁面；輸入文字時保留游標操作。");
    reviewedMark_ = new QLabel("✔");
    reviewedMark_->setStyleSheet("color: green;");
    zoom_ = new QSlider(Qt::Horizontal);
    zoom_->setRange(100, 300);
    zoom_->setFixedWidth(120);
    zoomLabel_ = new QLabel("100%");
    zoomLabel_->setObjectName("zoomPercent");
    zoomLabel_->setFixedWidth(44);
    nav->addWidget(previous_);
    nav->addWidget(pageLabel_);
    nav->addWidget(next_);
    nav->addWidget(reviewedMark_);
    nav->addStretch(1);
    auto* magnifier = new QLabel;
    magnifier->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(16, 16));
    nav->addWidget(magnifier);
    nav->addWidget(zoom_);
    nav->addWidget(zoomLabel_);
    connect(previous_, &QPushButton::clicked, this, [&model] { model.stepPage(-1); });
    connect(next_, &QPushButton::clicked, this, [&model] { model.stepPage(1); });
    connect(zoom_, &QSlider::valueChanged, this, [this](int value) { view_.setZoom(value / 100.0); });
    column->addWidget(navigation);
    return pane;
}

double PagePane::canvasScale() const {
    const auto& model = view_.model();
    const auto& image = model.previewImage();
    if (!image || image->empty()) return 0;
    const QSize area = scroller_->size();
    double scale = std::min((area.width() - 40.0) / image->width, (area.height() - 32.0) / image->height);
    return std::max(0.0, scale) * view_.zoom();
}

void PagePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshCanvas();
}

void PagePane::refresh() {
    const auto& model = view_.model();
    if (!model.source()) {
        stack_->setCurrentWidget(model.vaultSession() ? static_cast<QWidget*>(vaultWaiting_) : dropZone_);
        if (model.vaultSession()) vaultWaiting_->setText(q(model.error().value_or("正在讀取保管庫原件…")));
        requirements_->setVisible(!view_.machinePasses());
        dropZone_->findChild<AddFilesToQueueButton*>()->setEnabled(ToolRegistry::shared().available("batch"));
        refreshSide();
        return;
    }
    stack_->setCurrentWidget(document_);
    refreshActionBar();
    refreshCanvas();
    refreshSide();
}

void PagePane::refreshActionBar() {
    auto& model = view_.model();
    const int64_t page = model.page();
    const bool removed = model.removedPages().count(page) != 0;
    fileName_->setFullText(q(model.source()->filename().string()));
    documentStatus_->setText(model.output() ? "已完成並另存文件"
                             : model.canResumeAnalysis() ? "已保存進度，可補處理未完成頁面"
                             : model.analyzed()          ? "分析完成，請檢查下列範圍"
                                                         : "準備好後，按開始轉換");
    actionBar_->setEnabled(!model.busy());
    removePage_->setVisible(model.supportsPageRemoval());
    removePage_->setText(removed ? "取消移除本頁" : "標記移除本頁");
    const bool analyzed = model.analyzed();
    const bool canConvert = view_.machinePasses();
    resume_->setVisible(analyzed && model.canResumeAnalysis());
    resume_->setEnabled(canConvert);
    for (QPushButton* button : {solid_, manual_, area_}) {
        button->setVisible(analyzed);
        button->setEnabled(!removed);
    }
    solid_->setChecked(model.solidPreview());
    manual_->setChecked(model.manual());
    area_->setChecked(model.areaRemoval());
    start_->setVisible(!analyzed);
    start_->setText(model.canResumeAnalysis() ? "繼續轉換" : "開始轉換");
    start_->setEnabled(canConvert);
    change_->setVisible(!model.vaultSession());

    maskTools_->setVisible(analyzed);
    help_->setText(model.areaRemoval() ? "拖曳框住要取消的範圍；只取消完整包含的框，放開滑鼠套用。"
                   : model.manual()    ? "拖曳新增遮蔽框；關閉補框後可點選既有遮蔽。"
                                       : "點選遮蔽框後可取消；重複點擊切換重疊框。");
    undo_->setEnabled(model.canUndoMask());
    undo_->setToolTip(q(model.undoMaskTitle()) + "（Ctrl＋Z）");
    undo_->setAccessibleName(q(model.undoMaskTitle()));
    redo_->setEnabled(model.canRedoMask());
    redo_->setToolTip(q(model.redoMaskTitle()) + "（Ctrl＋Shift＋Z）");
    redo_->setAccessibleName(q(model.redoMaskTitle()));
    const auto selected = model.selectedMask();
    toggleMask_->setVisible(selected && selected->page == page);
    if (selected) toggleMask_->setText(selected->enabled ? "取消此處遮蔽" : "重新遮蔽此處");
    toggleMask_->setEnabled(!model.busy() && model.previewIsCurrent() && !removed);

    const auto hits = model.visibleSearchHits();
    searchBar_->setVisible(!model.searchHits().empty());
    searchBar_->setEnabled(!model.busy());
    searchPosition_->setText("搜尋 " + QString::number(model.selectedSearchPosition()) + "／" + QString::number(hits.size()));
    const auto hit = model.selectedSearchHit();
    estimated_->setVisible(hit && hit->estimated);
    removedBanner_->setVisible(removed);
    removedBanner_->setText("⊖ 第 " + QString::number(page + 1) + " 頁已標記移除，匯出不包含本頁；原檔保留。");

    previous_->setEnabled(page > 0 && !model.busy());
    next_->setEnabled(page + 1 < model.pageCount() && !model.busy());
    pageLabel_->setText("第 " + QString::number(page + 1) + "／" + QString::number(model.pageCount()) + " 頁");
    reviewedMark_->setVisible(model.reviewed().count(page) != 0);
    const int percent = int(view_.zoom() * 100);
    if (zoom_->value() != percent) {
        QSignalBlocker quiet(zoom_);
        zoom_->setValue(percent);
    }
    zoomLabel_->setText(QString::number(percent) + "%");
}

void PagePane::refreshCanvas() {
    if (!canvas_) return;
    auto& model = view_.model();
    auto* layout = static_cast<QStackedLayout*>(display_->layout());
    if (!model.previewImage()) {
        layout->setCurrentWidget(loading_);
        loadingText_->setText(model.previewError() ? q(*model.previewError())
                                                   : "正在載入第 " + QString::number(model.page() + 1) + " 頁…");
        reload_->setVisible(model.previewError().has_value());
        return;
    }
    layout->setCurrentWidget(scroller_);
    const bool removed = model.removedPages().count(model.page()) != 0;
    const bool editable = !model.busy() && model.previewIsCurrent() && !removed;
    PageCanvas::Content content;
    content.image = pageImage(model.previewImage());
    if (!removed) {
        content.masks = model.currentPageMasks();
        content.issues = model.currentPageIssues();
    }
    content.searchHighlights = model.selectedSearchBounds();
    content.selectedIssueID = model.selectedIssueID();
    content.scale = canvasScale();
    content.solid = model.solidPreview();
    content.manual = model.manual() && editable;
    content.selectedID = model.selectedMaskID();
    content.areaRemoval = model.areaRemoval() && editable;
    if (canvasPage_ != model.page()) {
        // A new page gives the canvas a new identity: a half-dragged rectangle does not survive.
        canvasPage_ = model.page();
        canvas_->restart();
    }
    canvas_->setContent(std::move(content));
    QWidget* host = scroller_->widget();
    host->setMinimumSize(scroller_->viewport()->size());
    host->adjustSize();
}

void PagePane::refreshSide() {
    const auto& model = view_.model();
    const bool keyword = view_.showingKeywordSearch();
    const std::string id = keyword ? "showingKeywordSearch" : "reviewPanel";
    const bool show = model.source() && model.analyzed() && ToolRegistry::shared().available(id);
    if (!show) {
        side_->hide();
        return;
    }
    if (sidePanelID_ != id || !sidePanel_) {
        delete sidePanel_;
        ToolContext context;
        context.parent = side_;
        context.session = &view_.adapter();
        context.source = model.source();
        sidePanel_ = ToolRegistry::shared().create(id, context);
        sidePanelID_ = id;
        if (sidePanel_) {
            const int width = keyword ? 350 : 330;
            sidePanel_->setMinimumWidth(width);
            sidePanel_->setMaximumWidth(QWIDGETSIZE_MAX);
            side_->layout()->addWidget(sidePanel_);
            if (side_->width() < width) sideWidth_ = width;
        }
    }
    const bool appearing = !side_->isVisibleTo(this) && sidePanel_ != nullptr;
    side_->setVisible(sidePanel_ != nullptr);
    if (appearing) {
        // The panel opens at the width it had last (its own width the first time).
        const int total = splitter_->width();
        const int width = std::min(sideWidth_, std::max(0, total - minimumPageWidth));
        splitter_->setSizes({std::max(0, total - width), width});
    }
}

int PagePane::sidePanelWidth() const { return side_->isVisibleTo(this) ? side_->width() : 0; }

StatusArea::StatusArea(ContentView& view) : view_(view) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    progress_ = new QProgressBar;
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    column->addWidget(progress_);
    auto* row = new QHBoxLayout;
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setWordWrap(true);
    row->addWidget(status_, 1);
    pause_ = new QPushButton("暫停");
    draft_ = new QPushButton("查看待檢查草稿");
    output_ = new QPushButton("查看文件");
    row->addWidget(pause_);
    row->addWidget(draft_);
    row->addWidget(output_);
    column->addLayout(row);
    timing_ = caption({});
    timing_->setObjectName("timing");
    timing_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(timing_);
    setStyleSheet("StatusArea { background: #f4f4f6; }");
    setAttribute(Qt::WA_StyledBackground);
    connect(pause_, &QPushButton::clicked, this, [this] {
        view_.model().cancelTask();
        status_->setText(cancellingText);
    });
    connect(draft_, &QPushButton::clicked, this, [this] { reveal(view_.model().draftOutput()); });
    connect(output_, &QPushButton::clicked, this, [this] { reveal(view_.model().output()); });
}

void StatusArea::reveal(const std::optional<std::filesystem::path>& file) {
    if (!file || revealInFileManager(*file)) return;
    // Without a file manager on the desktop the user still learns where the file is.
    view_.model().setError(std::string(noFileManagerText) + file->string());
}

void StatusArea::refresh() {
    const auto& model = view_.model();
    progress_->setVisible(model.busy());
    progress_->setValue(int(std::lround(std::clamp(model.progress(), 0.0, 1.0) * 1000)));
    status_->setText(q(model.status()));
    pause_->setVisible(model.busy());
    draft_->setVisible(!model.vaultSession() && model.draftOutput().has_value());
    output_->setVisible(!model.vaultSession() && model.output().has_value());
    const auto summary = model.timing().summary();
    timing_->setVisible(summary.has_value());
    timing_->setText(q(summary.value_or("")));
}

}  // namespace velvane::desktop
