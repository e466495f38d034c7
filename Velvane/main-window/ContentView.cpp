#include "Velvane/main-window/ContentView.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velvane/main-window/AddFilesToQueueButton.h"
#include "Velvane/main-window/Divider.h"
#include "Velvane/main-window/Drops.h"
#include "Velvane/main-window/MainWindowMenus.h"
#include "Velvane/main-window/PagePane.h"
#include "Velvane/main-window/ProblemReport.h"
#include "Velvane/windows/ApplicationLogo.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"

namespace velvane::desktop {

using namespace core;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QToolButton* menuButton(const QString& title, QMenu* menu) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    return button;
}

// Keys typed into a text field or a modal dialog are theirs.
bool keyBelongsToText(QWidget* focus) {
    if (QApplication::activeModalWidget()) return true;
    if (!focus) return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus))
        return true;
    auto* combo = qobject_cast<QComboBox*>(focus);
    return combo && combo->isEditable();
}

}  // namespace

// The hint laid over the window while files are dragged over it.
class DropHint : public QWidget {
public:
    explicit DropHint(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    QString text;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawDropOutline(painter, QRectF(rect()).adjusted(8, 8, -8, -8), 12, 4);
        QFont font = painter.font();
        QRectF label = QFontMetricsF(font).boundingRect(text).adjusted(-12, -12, 12, 12);
        label.moveCenter(QRectF(rect()).center());
        QPainterPath background;
        background.addRoundedRect(label, 8, 8);
        painter.fillPath(background, QColor(255, 255, 255, 230));
        painter.setPen(Qt::black);
        painter.drawText(label, Qt::AlignCenter, text);
    }
};

ContentView::ContentView(AppModelAdapter& adapter, std::function<void()> closeVault, QWidget* parent)
    : QWidget(parent), adapter_(adapter), closeVault_(std::move(closeVault)) {
    setMinimumSize(1000, 700);
    setAcceptDrops(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, accentColor());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbarRow_ = buildToolbarRow();
    queueRow_ = buildQueueRow();
    vaultBar_ = buildVaultBar();
    column->addWidget(toolbarRow_);
    column->addWidget(divider());
    column->addWidget(queueRow_);
    column->addWidget(vaultBar_);
    column->addWidget(divider());
    pagePane_ = new PagePane(*this);
    column->addWidget(pagePane_, 1);
    column->addWidget(divider());
    statusArea_ = new StatusArea(*this);
    column->addWidget(statusArea_);
    dropHint_ = new DropHint(this);

    connect(&adapter_, &SessionHandle::changed, this, &ContentView::refresh);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model().reloadSettings(true);
    });
    qApp->installEventFilter(this);
    // Every page change resets the zoom, also two in one turn of the event loop.
    pageConnection_ = model().pageChanged.connect([this](const int64_t&) { zoom_ = 1.0; });
    WindowCoordinator::shared().setSession(&adapter_);
    const auto& m = model();
    seenSource_ = m.source();
    seenOutput_ = m.output();
    seenIssue_ = m.selectedIssueID();
    refresh();
}

ContentView::~ContentView() {
    qApp->removeEventFilter(this);
    model().pageChanged.disconnect(pageConnection_);
}

QWidget* ContentView::buildToolbarRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(new ApplicationLogo(48));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new QLabel("Ostrell｜離線個資遮蔽軟體");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* subtitle = new QLabel("文件留在本機，可隨時另存與繼續補遮");
    subtitle->setStyleSheet("color: #6e6e73;");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    layout->addLayout(titles);
    layout->addStretch(1);
    machineStatus_ = new QLabel;
    machineStatus_->setObjectName("machineStatus");
    layout->addWidget(machineStatus_);
    projects_ = new QPushButton("案件專案");
    projects_->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    history_ = new QPushButton("歷史");
    history_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(projects_, &QPushButton::clicked, this, [this] { presentSheet("showingProjects"); });
    connect(history_, &QPushButton::clicked, this, [this] { presentSheet("showingHistory"); });
    layout->addWidget(projects_);
    layout->addWidget(history_);
    toolsMenu_ = new QMenu(this);
    fillMenu(*toolsMenu_, toolsMenuItems(*this));
    settingsMenu_ = new QMenu(this);
    fillMenu(*settingsMenu_, settingsMenuItems(*this));
    // Menu shortcuts (Ctrl+F) work while the window has focus, not only while the menu is open.
    for (QAction* action : toolsMenu_->actions())
        if (!action->shortcut().isEmpty()) addAction(action);
    toolsButton_ = menuButton("文件工具", toolsMenu_);
    settingsButton_ = menuButton("設定", settingsMenu_);
    layout->addWidget(toolsButton_);
    layout->addWidget(settingsButton_);
    return row;
}

QWidget* ContentView::buildQueueRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 8, 24, 8);
    auto* note = new QLabel("多個文件依序處理");
    note->setStyleSheet("color: #6e6e73;");
    layout->addWidget(note);
    layout->addStretch(1);
    archive_ = new QPushButton("匯出歸檔");
    queueButton_ = new QPushButton("工作清單");
    addToQueue_ = new AddFilesToQueueButton(*this);
    connect(archive_, &QPushButton::clicked, this, [this] { openWindow("export-archive"); });
    connect(queueButton_, &QPushButton::clicked, this, [this] { openWindow("batch"); });
    layout->addWidget(archive_);
    layout->addWidget(queueButton_);
    layout->addWidget(addToQueue_);
    return row;
}

QWidget* ContentView::buildVaultBar() {
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* title = new QLabel("保管庫原頁檢查");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* note = new QLabel("修改自動留在庫內");
    note->setStyleSheet("color: #6e6e73;");
    layout->addWidget(note);
    layout->addStretch(1);
    vaultMenu_ = new QMenu(this);
    fillMenu(*vaultMenu_, vaultMenuItems(*this));
    vaultMenuButton_ = menuButton("本文件操作", vaultMenu_);
    layout->addWidget(vaultMenuButton_);
    endVault_ = new QPushButton("結束檢查");
    connect(endVault_, &QPushButton::clicked, this, [this] {
        if (closeVault_) closeVault_();
    });
    layout->addWidget(endVault_);
    return bar;
}

bool ContentView::machinePasses() const { return model().environment().isSupported(); }

bool ContentView::keysEnabled() const {
    const auto& m = model();
    return m.source() && !m.busy() && !m.textBusy() && m.pageCount() > 0;
}

void ContentView::setZoom(double zoom) {
    zoom_ = std::clamp(zoom, 1.0, 3.0);
    pagePane_->refresh();
}

void ContentView::toggleKeywordSearch() {
    showingKeywordSearch_ = !showingKeywordSearch_;
    pagePane_->refresh();
}

void ContentView::openWindow(const std::string& id) { WindowCoordinator::shared().openWindow(id); }

QDialog* ContentView::presentSheet(const std::string& id, int mode) {
    if (sheet_) return nullptr;  // one sheet at a time
    const ToolEntry* entry = ToolRegistry::shared().entry(id);
    if (!entry || !ToolRegistry::shared().available(id)) return nullptr;
    pdfToolMode_ = mode;
    ToolContext context;
    context.parent = this;
    context.source = applySourceRule(entry->rule, model().source());
    context.session = &adapter_;
    context.mode = mode;
    context.open = [this](const DocumentOpenRequest& request) { adapter_.open(request); };
    context.afterClose = [this](std::function<void()> followUp) { pending_ = std::move(followUp); };
    QWidget* view = ToolRegistry::shared().create(id, context);
    if (!view) return nullptr;
    sheet_ = sheetDialog(*entry, view, this);
    sheetID_ = id;
    connect(sheet_, &QDialog::finished, this, [this, id] { sheetClosed(id); });
    sheet_->open();
    return sheet_;
}

void ContentView::sheetClosed(const std::string& id) {
    sheet_ = nullptr;
    sheetID_.clear();
    auto& m = model();
    if (id == "workspacePageTarget") m.setWorkspacePageTarget(std::nullopt);
    if (id == "textSource") m.setTextSource(std::nullopt);
    if (id == "showingRestore") m.setShowingRestore(false);
    if (id == "recoverySettings") m.setRecoverySettings(false);
    // Deferred open: the pending value is cleared before the model is called.
    if (pending_) {
        auto followUp = std::move(pending_);
        pending_ = nullptr;
        followUp();
    } else if (id == "showingProjects") {
        m.reloadProcessingRecords();
    }
}

void ContentView::confirmClear() {
    auto* dialog = new QMessageBox(QMessageBox::Warning, "清除舊紀錄並重新處理文件？", "清除舊紀錄並重新處理文件？",
                                   QMessageBox::Cancel, this);
    dialog->setObjectName("confirmClear");
    dialog->setInformativeText(
        "將刪除這份文件的辨識結果、人工標記、公開機構保留名單、頁面移除設定、確認狀態、復原紀錄、轉換歷史、PDF表格框選草稿與搜尋進度，並依目前設定從頭轉換。此操作無法復原。同內容檔案即使改名或搬移，也會一併重設。原始文件、已匯出檔案及案件共用人物對照會保留。PDF文字與圖片編輯草稿及其復原紀錄亦會保留；重新辨識不會放棄內容編輯。");
    QPushButton* clear = dialog->addButton("清除紀錄並重新轉換", QMessageBox::DestructiveRole);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(clear, &QPushButton::clicked, this, [this] { model().restartDocument(); });
    dialog->open();
}

bool ContentView::drop(const std::vector<std::filesystem::path>& urls) {
    auto& m = model();
    if (m.vaultSession()) return false;
    return m.acceptDrop(urls, *m.services().batchIntake, [this] { openWindow("batch"); });
}

void ContentView::setTargeted(bool targeted) {
    targeted_ = targeted && !model().vaultSession();
    const auto& m = model();
    const bool toList = m.busy() || m.textBusy() || (m.services().batchIntake && m.services().batchIntake->running());
    dropHint_->text = toList ? "放開後加入工作清單，當前工作會繼續" : "放開以開啟單一文件，多份文件會加入工作清單";
    dropHint_->setGeometry(rect());
    dropHint_->setVisible(targeted_);
    dropHint_->raise();
    dropHint_->update();
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return event->ignore();
    setTargeted(true);
    event->acceptProposedAction();
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void ContentView::dropEvent(QDropEvent* event) {
    setTargeted(false);
    if (drop(droppedPaths(*event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dropHint_->setGeometry(rect());
}

// The key monitor: keys the window's widgets receive, unless a text input or a modal dialog owns them.
bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == window() && handleKey(static_cast<QKeyEvent*>(event))) return true;
    }
    if (event->type() == QEvent::Wheel) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Ctrl with the wheel over the page zooms it, as in other document viewers.
        if (widget && (wheel->modifiers() & Qt::ControlModifier) && pagePane_->scroller().isAncestorOf(widget)) {
            const int notches = wheel->angleDelta().y() / 120;
            if (notches != 0) stepZoom(notches);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::stepZoom(int steps) {
    if (!model().previewImage()) return;
    // Whole quarter steps, so that zooming in and out again lands on the same sizes.
    const double quarters = std::round(zoom_ * 4) + steps;
    setZoom(quarters / 4);
}

bool ContentView::handleKey(QKeyEvent* event) {
    if (!keysEnabled() || keyBelongsToText(QApplication::focusWidget())) return false;
    auto& m = model();
    const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event->key()) {
        case Qt::Key_Left:
            if (modifiers) return false;
            m.stepPage(-1);
            return true;
        case Qt::Key_Right:
            if (modifiers) return false;
            m.stepPage(1);
            return true;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            return !modifiers && m.removeSelectedMask();
        case Qt::Key_Z:
            if (modifiers == Qt::ControlModifier) return m.undo(), true;
            if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) return m.redo(), true;
            return false;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Minus:
        case Qt::Key_0:
            // Ctrl+plus, Ctrl+minus and Ctrl+0 (Shift allowed, as "+" needs it on many keyboards).
            if ((modifiers & ~Qt::ShiftModifier) != Qt::ControlModifier) return false;
            if (event->key() == Qt::Key_0)
                setZoom(1.0);
            else
                stepZoom(event->key() == Qt::Key_Minus ? -1 : 1);
            return true;
        default:
            return false;
    }
}

void ContentView::react() {
    auto& m = model();
    if (m.source() != seenSource_) {
        seenSource_ = m.source();
        m.setSolidPreview(false);
    }
    if (m.output() != seenOutput_) {
        seenOutput_ = m.output();
        if (seenOutput_) m.setSolidPreview(true);
    }
    if (m.selectedIssueID() != seenIssue_) {
        seenIssue_ = m.selectedIssueID();
        if (seenIssue_) {
            zoom_ = 1.0;
            m.setSolidPreview(false);
            m.setManual(false);
            m.setAreaRemoval(false);
        }
    }
}

void ContentView::presentModelSheets() {
    auto& m = model();
    auto& registry = ToolRegistry::shared();
    // A model-driven sheet whose tool is not registered yet is dismissed at once.
    if (m.textSource() && sheetID_ != "textSource" && !presentSheet("textSource") && !registry.available("textSource"))
        m.setTextSource(std::nullopt);
    if (m.workspacePageTarget() && sheetID_ != "workspacePageTarget" && !presentSheet("workspacePageTarget") &&
        !registry.available("workspacePageTarget"))
        m.setWorkspacePageTarget(std::nullopt);
    if (m.showingRestore() && sheetID_ != "showingRestore" && !presentSheet("showingRestore") &&
        !registry.available("showingRestore"))
        m.setShowingRestore(false);
    if (m.recoverySettings() && sheetID_ != "recoverySettings" && !presentSheet("recoverySettings") &&
        !registry.available("recoverySettings"))
        m.setRecoverySettings(false);
}

void ContentView::showErrorAlert() {
    const auto& error = model().error();
    if (!error || errorAlert_) return;
    const bool vault = model().vaultSession() != nullptr;
    auto* alert = new QMessageBox(QMessageBox::Warning, "無法完成操作", "無法完成操作", QMessageBox::NoButton, this);
    alert->setObjectName("errorAlert");
    alert->setInformativeText(q(*error));
    // Dismissing the alert any way (Esc, closing it) is "好".
    alert->setEscapeButton(alert->addButton("好", QMessageBox::AcceptRole));
    std::error_code ignored;
    if (!vault && std::filesystem::exists(AppPaths::dataRoot() / DocumentInitialization::pendingJournalName, ignored)) {
        QPushButton* recovery = alert->addButton("檢查中斷工作…", QMessageBox::ActionRole);
        connect(recovery, &QPushButton::clicked, this, [this] {
            model().setError(std::nullopt);
            openWindow("work-recovery");
        });
    }
    if (!vault) {
        QPushButton* report = alert->addButton("複製錯誤並回報…", QMessageBox::ActionRole);
        const std::string text = *error;
        connect(report, &QPushButton::clicked, this, [text] { copyProblemReport(text); });
    }
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] { model().setError(std::nullopt); });
    errorAlert_ = alert;
    alert->open();
}

void ContentView::refresh() {
    react();
    auto& m = model();
    const bool vault = m.vaultSession() != nullptr;
    toolbarRow_->setVisible(!vault);
    queueRow_->setVisible(!vault);
    vaultBar_->setVisible(vault);
    const bool passes = machinePasses();
    machineStatus_->setText(passes ? "✓ 適用於這台電腦" : "⚠ 不符合執行規格");
    machineStatus_->setStyleSheet(passes ? "color: #6e6e73;" : "color: orange;");
    projects_->setText(m.activeProjectID() ? q(m.projectName()) : "案件專案");
    auto& registry = ToolRegistry::shared();
    projects_->setEnabled(!m.busy() && !m.textBusy() && registry.available("showingProjects"));
    history_->setEnabled(!m.busy() && !m.textBusy() && registry.available("showingHistory"));
    toolsButton_->setEnabled(!m.busy());
    settingsButton_->setEnabled(!m.busy());
    vaultMenuButton_->setEnabled(!m.busy());
    endVault_->setEnabled(!m.busy());
    archive_->setEnabled(registry.available("export-archive"));
    queueButton_->setEnabled(registry.available("batch"));
    addToQueue_->setEnabled(registry.available("batch"));
    pagePane_->refresh();
    statusArea_->refresh();
    presentModelSheets();
    showErrorAlert();
}

}  // namespace velvane::desktop
