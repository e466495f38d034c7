#include "Velvane/review/ReviewPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velvane/review/IdentityAssignmentSheet.h"
#include "Velvane/review/MergePeopleSheet.h"
#include "Velvane/review/ReviewWidgets.h"
#include "Velvane/review/SlidesSheet.h"
#include "Velvane/review/rules/ReviewPanelRules.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"

namespace velvane::app {

using core::AnalysisIssue;
using core::Mask;
using core::ReviewGroup;

namespace {

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("text-align: left;"));
    return button;
}

// A flat button whose wrapped lines come from labels in its layout: it must grow to their height
// at the width it gets, or the lines are drawn over each other.
QPushButton* textButton(QWidget* parent) {
    QPushButton* button = plainButton(QString(), parent);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    button->setSizePolicy(policy);
    return button;
}

}  // namespace

template <typename T>
void ReviewPanel::watch(ChangeCallbacks<T>& callbacks) {
    auto id = callbacks.connect([this](const T&) { scheduleRender(); });
    disconnects_.push_back([&callbacks, id] { callbacks.disconnect(id); });
}

ReviewPanel::ReviewPanel(std::shared_ptr<AppModel> model, ExternalSheets sheets, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), sheets_(std::move(sheets)) {
    // At least its own width; the window's splitter may give it more. The list takes every pixel
    // of height the fixed controls leave, so those stay compact and the help texts fold away.
    setMinimumWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(12, 10, 12, 10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("人工檢查清單"), this);
    title->setFont(scaledFont(title->font(), 1.05, true));
    header->addWidget(title);
    header->addStretch();
    maskCount_ = new QLabel(this);
    maskCount_->setFont(scaledFont(maskCount_->font(), 0.85));
    maskCount_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(maskCount_);
    helpToggle_ = new QToolButton(this);
    helpToggle_->setText(QStringLiteral("說明"));
    helpToggle_->setCheckable(true);
    helpToggle_->setAutoRaise(true);
    helpToggle_->setToolTip(QStringLiteral("顯示或收起本清單的操作說明"));
    header->addWidget(helpToggle_);
    layout->addLayout(header);

    helpBox_ = new QWidget(this);
    auto* helpLayout = new QVBoxLayout(helpBox_);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->setSpacing(4);
    helpLayout->addWidget(captionLabel(QStringLiteral("同文字先彙整；同名不同人可拆分，別名可合併。整組操作不更動已移除頁面。"), helpBox_));
    caseNote_ = captionLabel(QString(), helpBox_);
    helpLayout->addWidget(caseNote_);
    helpLayout->addWidget(captionLabel(exportHint(), helpBox_));
    helpBox_->hide();
    layout->addWidget(helpBox_);

    pendingButton_ = plainButton(QString(), this);
    pendingButton_->setStyleSheet(QStringLiteral("text-align: left; color: orange;"));
    layout->addWidget(pendingButton_);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    batchButton_ = new QToolButton(this);
    batchButton_->setText(QStringLiteral("批次遮蔽"));
    batchButton_->setPopupMode(QToolButton::InstantPopup);
    batchMenu_ = new QMenu(batchButton_);
    batchButton_->setMenu(batchMenu_);
    tools->addWidget(batchButton_);
    filterToggle_ = new QToolButton(this);
    filterToggle_->setText(QStringLiteral("篩選清單"));
    filterToggle_->setCheckable(true);
    filterToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    filterToggle_->setArrowType(Qt::RightArrow);
    filterToggle_->setAutoRaise(true);
    tools->addWidget(filterToggle_);
    tools->addStretch();
    layout->addLayout(tools);
    filterRow_ = new QWidget(this);
    auto* filterLayout = new QHBoxLayout(filterRow_);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    category_ = new QComboBox(filterRow_);
    category_->setAccessibleName(QStringLiteral("類別"));
    fillKindPicker(category_, QStringLiteral("手動框選"));
    currentPageOnly_ = new QCheckBox(QStringLiteral("僅本頁"), filterRow_);
    filterLayout->addWidget(category_, 1);
    filterLayout->addWidget(currentPageOnly_);
    filterRow_->hide();
    layout->addWidget(filterRow_);

    query_ = new QLineEdit(this);
    query_->setPlaceholderText(QStringLiteral("搜尋原文或人物代號"));
    layout->addWidget(query_);
    attention_ = new QCheckBox(this);
    layout->addWidget(attention_);

    groupCount_ = captionLabel(QString(), this);
    layout->addWidget(groupCount_);
    pagesRow_ = new QWidget(this);
    auto* pagesLayout = new QVBoxLayout(pagesRow_);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->setSpacing(2);
    managePages_ = new QPushButton(pagesRow_);
    managePages_->setAutoDefault(false);
    removePage_ = new QCheckBox(QStringLiteral("匯出時移除本頁"), pagesRow_);
    pagesLayout->addWidget(managePages_, 0, Qt::AlignLeft);
    pagesLayout->addWidget(removePage_);
    layout->addWidget(pagesRow_);

    listArea_ = new QScrollArea(this);
    listArea_->setObjectName(QStringLiteral("reviewList"));
    listArea_->setWidgetResizable(true);
    listArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listArea_->setFrameShape(QFrame::NoFrame);
    listArea_->setMinimumHeight(minimumListHeight);
    listArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(listArea_, 1);

    // The selected item's details scroll on their own so they never squeeze the list away.
    detailArea_ = new QScrollArea(this);
    detailArea_->setWidgetResizable(true);
    detailArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailArea_->setFrameShape(QFrame::NoFrame);
    detailArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    detail_ = new QWidget;
    new QVBoxLayout(detail_);
    detail_->layout()->setContentsMargins(0, 0, 0, 0);
    detail_->layout()->setSpacing(5);
    detailArea_->setWidget(detail_);
    detailArea_->hide();
    layout->addWidget(detailArea_);
    warning_ = coloredLabel(QString(), this, "orange");
    layout->addWidget(warning_);

    auto* exports = new QHBoxLayout;
    exports->setSpacing(6);
    exportMenuButton_ = new QToolButton(this);
    exportMenuButton_->setText(QStringLiteral("其他輸出"));
    exportMenuButton_->setPopupMode(QToolButton::InstantPopup);
    exportMenu_ = new QMenu(exportMenuButton_);
    exportMenu_->setToolTipsVisible(true);
    exportMenuButton_->setMenu(exportMenu_);
    exportMenuButton_->setMinimumHeight(32);
    exports->addWidget(exportMenuButton_);
    export_ = new QPushButton(QStringLiteral("匯出目前結果"), this);
    export_->setAutoDefault(false);
    export_->setMinimumHeight(32);
    export_->setToolTip(exportHint());
    exports->addWidget(export_, 1);
    layout->addLayout(exports);
    blockedReason_ = new QLabel(this);
    blockedReason_->setObjectName(QStringLiteral("confirmBlockedReason"));
    blockedReason_->setWordWrap(true);
    blockedReason_->setTextFormat(Qt::RichText);
    blockedReason_->setFont(scaledFont(blockedReason_->font(), 0.9));
    blockedReason_->setStyleSheet(QStringLiteral("color: #b35c00;"));
    blockedReason_->hide();
    layout->addWidget(blockedReason_);
    confirm_ = new QPushButton(this);
    confirm_->setAutoDefault(false);
    confirm_->setMinimumHeight(32);
    layout->addWidget(confirm_);

    connect(helpToggle_, &QToolButton::toggled, helpBox_, &QWidget::setVisible);
    connect(blockedReason_, &QLabel::linkActivated, this, [this] { showPendingIssueOnPage(); });
    connect(pendingButton_, &QPushButton::clicked, this, [this] {
        auto pending = model_->pendingIssues();
        if (!pending.empty()) model_->selectIssue(pending.front().id);
    });
    connect(query_, &QLineEdit::textChanged, this, [this](const QString& text) {
        list_.query = utf8(text);
        scheduleRender();
    });
    connect(attention_, &QCheckBox::clicked, this, [this](bool on) {
        list_.attentionOnly = on;
        scheduleRender();
    });
    connect(filterToggle_, &QToolButton::toggled, this, [this](bool open) {
        filterRow_->setVisible(open);
        filterToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    connect(category_, &QComboBox::currentIndexChanged, this, [this] {
        list_.category = utf8(category_->currentData().toString());
        scheduleRender();
    });
    connect(currentPageOnly_, &QCheckBox::toggled, this, [this](bool on) {
        list_.currentPageOnly = on;
        scheduleRender();
    });
    connect(managePages_, &QPushButton::clicked, this, [this] {
        if (sheets_.pageReview) present(sheets_.pageReview(this));
    });
    connect(removePage_, &QCheckBox::clicked, this,
            [this](bool removed) { model_->setPageRemoved(model_->page(), removed); });
    connect(export_, &QPushButton::clicked, this, [this] { exportCopy({}); });
    connect(confirm_, &QPushButton::clicked, this, [this] { model_->confirmCurrentPage(); });

    watch(model_->reviewChanged);
    watch(model_->issuesChanged);
    watch(model_->reviewedChanged);
    watch(model_->removedPagesChanged);
    watch(model_->warningsChanged);
    watch(model_->pageChanged);
    watch(model_->busyChanged);
    watch(model_->analyzedChanged);
    watch(model_->outputChanged);
    watch(model_->previewImageChanged);
    watch(model_->previewPageChanged);
    watch(model_->previewLoadingChanged);
    watch(model_->sourceChanged);
    auto mask = model_->selectedMaskIDChanged.connect([this](const std::optional<UUID>& id) {
        if (id) QTimer::singleShot(0, this, [this, id] { followMask(id); });
        scheduleRender();
    });
    disconnects_.push_back([this, mask] { model_->selectedMaskIDChanged.disconnect(mask); });
    auto issue = model_->selectedIssueIDChanged.connect([this](const std::optional<UUID>& id) {
        if (id) scrollToIssues_ = true;
        scheduleRender();
    });
    disconnects_.push_back([this, issue] { model_->selectedIssueIDChanged.disconnect(issue); });
    shownSource_ = model_->source();
    render();
}

ReviewPanel::~ReviewPanel() {
    for (auto& disconnect : disconnects_) disconnect();
}

ReviewListScope ReviewPanel::scope() const {
    return ReviewListScope{model_->pendingPersonIDs(), model_->page(), model_->removedPages()};
}

bool ReviewPanel::attentionMode() const { return reviewlist::attentionMode(list_.attentionOnly, model_->pendingPersonIDs()); }

std::vector<ReviewGroup> ReviewPanel::filteredGroups() const {
    return reviewlist::filteredGroups(model_->reviewGroups(), list_, scope());
}

std::vector<Mask> ReviewPanel::visibleOccurrences(const ReviewGroup& group) const {
    return reviewlist::visibleOccurrences(group, list_, scope());
}

std::string ReviewPanel::confirmLabel() const {
    reviewpanel::PageProgress progress{model_->page(), model_->removedPages(), model_->analyzedPages(),
                                       model_->reviewed(), model_->keptPages(), model_->output().has_value()};
    return reviewpanel::confirmLabel(progress);
}

void ReviewPanel::scheduleRender() {
    if (renderPending_) return;
    renderPending_ = true;
    // Change callbacks run before the model stores the new value: draw on the next turn.
    QTimer::singleShot(0, this, [this] {
        if (renderPending_) render();
    });
}

void ReviewPanel::renderNow() { render(); }

void ReviewPanel::documentChanged() {
    reviewlist::resetForNewDocument(list_);
    if (sheet_ && qobject_cast<IdentityAssignmentSheet*>(sheet_)) sheet_->reject();
}

void ReviewPanel::render() {
    renderPending_ = false;
    if (model_->source() != shownSource_) {
        shownSource_ = model_->source();
        documentChanged();
    }
    reviewpanel::PageProgress progress{model_->page(), model_->removedPages(), model_->analyzedPages(),
                                       model_->reviewed(), model_->keptPages(), model_->output().has_value()};
    std::vector<ReviewGroup> groups = filteredGroups();
    const auto& pending = model_->pendingPersonIDs();
    // The whole panel is disabled while the session works; the controls below add their own rules.
    bool busy = model_->busy();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) child->setEnabled(!busy);

    maskCount_->setText(qtext(reviewpanel::maskCountText(model_->enabledMaskCount())));
    auto pendingIssues = model_->pendingIssues();
    pendingButton_->setVisible(!pendingIssues.empty());
    pendingButton_->setText(QStringLiteral("需人工確認 %1 處，前往檢查").arg(pendingIssues.size()));
    rebuildBatchMenu();
    attention_->setVisible(!pending.empty() || list_.attentionOnly == true);
    attention_->setText(QStringLiteral("只看待確認人物（%1）").arg(pending.size()));
    attention_->setChecked(attentionMode());
    groupCount_->setText(qtext(reviewpanel::groupCountLine(groups.size(), progress)));
    pagesRow_->setVisible(model_->supportsPageRemoval());
    managePages_->setText(QStringLiteral("管理頁面 · 已標記移除 %1 頁").arg(model_->removedPages().size()));
    managePages_->setEnabled(bool(sheets_.pageReview));
    removePage_->setChecked(model_->removedPages().contains(model_->page()));

    int scrolled = listArea_->verticalScrollBar()->value();
    listContent_ = new QWidget;
    auto* listLayout = new QVBoxLayout(listContent_);
    listLayout->setSpacing(10);
    listLayout->setContentsMargins(0, 0, 0, 0);
    renderIssues(listLayout);
    renderGroups(listLayout);
    listLayout->addStretch();
    listArea_->setWidget(listContent_);  // deletes the previous content
    listArea_->verticalScrollBar()->setValue(scrolled);

    renderDetail();
    auto warning = model_->warnings().find(model_->page());
    warning_->setVisible(warning != model_->warnings().end());
    warning_->setText(warning != model_->warnings().end() ? QStringLiteral("⚠ ") + qtext(warning->second) : QString());
    caseNote_->setText(model_->review().projectID
                           ? QStringLiteral("此文件使用案件共用人物。對外提供案件的 AI 資料夾；原文對照留在本機，可回填 AI 文字草稿，不能回復已遮蔽的像素。")
                           : QStringLiteral("群組操作套用整份文件；逐筆操作只影響該處。公開 PDF 不含原文；啟用加密還原檔後可另行取回完整原檔。"));
    rebuildExportMenu();
    export_->setEnabled(!busy && model_->analyzed());
    confirm_->setText(qtext(reviewpanel::confirmLabel(progress)));
    confirm_->setEnabled(!busy && reviewpanel::confirmEnabled(progress, model_->currentPageHasPendingIssue(),
                                                              model_->previewIsCurrent()));
    // A confirmation held back by an open item says why and leads to it.
    const bool blocked = !model_->output() && model_->currentPageHasPendingIssue();
    blockedReason_->setVisible(blocked);
    blockedReason_->setText(blocked ? QStringLiteral("本頁仍有辨識問題待確認，請先逐項檢查黃色範圍。<a href=\"#pending\">前往檢查</a>")
                                    : QString());
    confirm_->setToolTip(blocked ? QStringLiteral("本頁仍有辨識問題待確認，請先逐項檢查黃色範圍。") : QString());

    if (scrollToIssues_) {
        scrollToIssues_ = false;
        QTimer::singleShot(0, this, &ReviewPanel::scrollToIssues);
    }
    if (scrollTarget_) {
        UUID target = *scrollTarget_;
        scrollTarget_.reset();
        QTimer::singleShot(0, this, [this, target] {
            if (QWidget* entry = listContent_ ? listContent_->findChild<QWidget*>(qtext(target.lowercaseString())) : nullptr)
                listArea_->ensureWidgetVisible(entry, 0, listArea_->viewport()->height() / 2);
        });
    }
}

void ReviewPanel::scrollToIssues() {
    if (!listContent_) return;
    if (QWidget* issues = listContent_->findChild<QWidget*>(QStringLiteral("analysis-issues")))
        listArea_->verticalScrollBar()->setValue(issues->y());
    // The chosen item's buttons come into view too, when the list is short.
    if (QWidget* actions = listContent_->findChild<QWidget*>(QStringLiteral("issue-actions")))
        listArea_->ensureWidgetVisible(actions, 0, 4);
}

void ReviewPanel::followMask(const std::optional<UUID>& mask) {
    if (!mask) return;
    std::optional<UUID> group = model_->review().group(*mask);
    if (!reviewlist::revealSelectedMask(list_, group, model_->pendingPersonIDs())) return;
    scrollTarget_ = group;
    render();
}

void ReviewPanel::renderIssues(QVBoxLayout* layout) {
    const auto& issues = model_->issues();
    if (issues.empty()) return;
    auto* section = new QFrame(listContent_);
    section->setObjectName(QStringLiteral("analysis-issues"));
    section->setStyleSheet(QStringLiteral("#analysis-issues { background: rgba(255, 204, 0, 20); border-radius: 8px; }"));
    auto* box = new QVBoxLayout(section);
    box->setSpacing(6);
    box->setContentsMargins(8, 8, 8, 8);
    const auto& removed = model_->removedPages();
    auto* heading = new QLabel(QStringLiteral("▲ 需人工確認：%1／%2 處").arg(model_->pendingIssues().size()).arg(issues.size()), section);
    heading->setStyleSheet(QStringLiteral("color: orange; font-weight: bold;"));
    box->addWidget(heading);
    box->addWidget(captionLabel(QStringLiteral("黃色範圍是辨識或頁面內容提醒，並非遮蔽。移除的頁面不需再處理其中問題。"), section, 0.85));

    // The rows stay in the list's own scrolling; the chosen issue opens its reason and buttons
    // right under its row so they are reached without a second scroll area.
    std::optional<AnalysisIssue> selected = model_->selectedIssue();
    for (const AnalysisIssue& issue : issues) {
        QString symbol = issue.resolution == AnalysisIssue::Resolution::pending ? QStringLiteral("⚠") : QStringLiteral("✓");
        auto* row = textButton(section);
        auto* rowBox = new QVBoxLayout(row);
        rowBox->setContentsMargins(4, 3, 4, 3);
        auto* rowText = new QLabel(symbol + QStringLiteral(" 第 %1 頁 · ").arg(issue.page + 1) +
                                       qtext(reviewpanel::issueStatus(issue, removed)) + QStringLiteral("  ") +
                                       qtext(issue.text),
                                   row);
        rowText->setTextFormat(Qt::PlainText);
        rowText->setWordWrap(true);
        rowText->setFont(scaledFont(rowText->font(), 0.85));
        rowText->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowBox->addWidget(rowText);
        row->setMinimumHeight(rowBox->sizeHint().height());
        if (selected && selected->id == issue.id)
            row->setStyleSheet(QStringLiteral("text-align: left; background: rgba(255, 204, 0, 64);"));
        UUID id = issue.id;
        connect(row, &QPushButton::clicked, this, [this, id] { model_->selectIssue(id); });
        box->addWidget(row);
        if (selected && selected->id == issue.id) renderIssueDetail(box, section, *selected);
    }
    layout->addWidget(section);
}

void ReviewPanel::renderIssueDetail(QVBoxLayout* box, QWidget* section, const AnalysisIssue& selected) {
    const auto& removed = model_->removedPages();
    {
        box->addWidget(captionLabel(qtext(core::FriendlyProgress::hideEngineNames(selected.reason)), section));
        auto* text = new QLabel(qtext(selected.text), section);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(text);
        bool pageRemoved = removed.contains(selected.page);
        int64_t page = selected.page;
        UUID id = selected.id;
        // The resolving buttons two by two, so that they fit under the item without scrolling.
        auto* actions = new QWidget(section);
        actions->setObjectName(QStringLiteral("issue-actions"));
        auto* grid = new QGridLayout(actions);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(4);
        box->addWidget(actions);
        int placed = 0;
        auto button = [&](const QString& label, std::function<void()> action) {
            auto* b = new QPushButton(label, actions);
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, action);
            grid->addWidget(b, placed / 2, placed % 2);
            ++placed;
        };
        if (model_->supportsPageRemoval())
            button(pageRemoved ? QStringLiteral("取消移除本頁") : QStringLiteral("標記移除整頁"),
                   [this, page, pageRemoved] { model_->setPageRemoved(page, !pageRemoved); });
        using Resolution = AnalysisIssue::Resolution;
        if (pageRemoved) {
            box->addWidget(captionLabel(QStringLiteral("此頁不會包含在去識別化輸出中。取消移除後須重新檢查。"), section));
        } else if (reviewpanel::issueIsResolved(selected)) {
            button(QStringLiteral("重新列為待確認"), [this, id] { model_->resolveIssue(id, Resolution::pending); });
        } else {
            button(QStringLiteral("手動補框"), [this] { model_->setManual(true); });
            button(QStringLiteral("已補框並檢查"), [this, id] { model_->resolveIssue(id, Resolution::manuallyRedacted); });
            button(QStringLiteral("已檢查，無須遮蔽"), [this, id] { model_->resolveIssue(id, Resolution::noRedaction); });
        }
    }
}

void ReviewPanel::renderGroups(QVBoxLayout* layout) {
    std::vector<ReviewGroup> groups = filteredGroups();
    if (groups.empty()) {
        auto* note = captionLabel(qtext(reviewlist::emptyNote(list_, model_->pendingPersonIDs(), !model_->review().masks.empty())),
                             listContent_, 1.0);
        note->setContentsMargins(0, 16, 0, 16);
        layout->addWidget(note);
        return;
    }
    bool automatic = reviewlist::opensAutomatically(groups.size(), attentionMode());
    for (const ReviewGroup& group : groups) layout->addWidget(groupEntry(group, automatic));
}

QWidget* ReviewPanel::groupEntry(const ReviewGroup& group, bool automatic) {
    auto* entry = new QFrame(listContent_);
    entry->setObjectName(qtext(group.id.lowercaseString()));
    entry->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(0, 0, 0, 9); border-radius: 8px; }")
                             .arg(qtext(group.id.lowercaseString())));
    auto* box = new QVBoxLayout(entry);
    box->setContentsMargins(8, 6, 8, 6);
    box->setSpacing(2);
    bool open = reviewlist::isOpen(group.id, list_, automatic);

    auto* top = new QHBoxLayout;
    auto* disclosure = new QToolButton(entry);
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setAutoRaise(true);
    disclosure->setAccessibleName(QStringLiteral("展開"));
    UUID id = group.id;
    connect(disclosure, &QToolButton::clicked, this, [this, id, open] {
        reviewlist::setOpen(list_, id, !open);
        scheduleRender();
    });
    top->addWidget(disclosure, 0, Qt::AlignTop);
    // Name and person code share one line so that a closed card stays two lines high.
    auto* nameButton = textButton(entry);
    auto* nameBox = new QHBoxLayout(nameButton);
    nameBox->setContentsMargins(2, 1, 2, 1);
    nameBox->setSpacing(8);
    auto* name = new QLabel(qtext(reviewpanel::groupName(group)), nameButton);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    auto* code = new QLabel(qtext(reviewpanel::groupCode(group)), nameButton);
    code->setTextFormat(Qt::PlainText);
    code->setStyleSheet(QStringLiteral("color: rgb(10, 122, 112);"));
    for (QLabel* label : {name, code}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameBox->addWidget(name, 1);
    nameBox->addWidget(code, 0, Qt::AlignTop);
    nameButton->setMinimumHeight(nameBox->sizeHint().height());
    connect(nameButton, &QPushButton::clicked, this, [this, group] {
        auto visible = visibleOccurrences(group);
        if (!visible.empty()) model_->selectMask(visible.front().id);
        list_.expanded.insert(group.id);
        scheduleRender();
    });
    top->addWidget(nameButton, 1);

    auto* menuButton = new QToolButton(entry);
    menuButton->setText(QStringLiteral("⋯"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    menuButton->setAccessibleName(qtext(group.canonical + "的群組操作"));
    auto* menu = new QMenu(menuButton);
    int64_t kept = reviewpanel::keptOccurrenceCount(group, model_->removedPages());
    QAction* mask = menu->addAction(QStringLiteral("遮蔽保留頁面的此項（%1 處）").arg(kept));
    mask->setEnabled(kept > 0);
    connect(mask, &QAction::triggered, this, [this, group] { setGroupEnabled(group, true); });
    QAction* keep = menu->addAction(QStringLiteral("保留原文（不含已移除頁面）"));
    keep->setEnabled(kept > 0);
    connect(keep, &QAction::triggered, this, [this, group] { setGroupEnabled(group, false); });
    if (group.kind == core::PIIKind::name) {
        menu->addSeparator();
        QAction* merge = menu->addAction(QStringLiteral("合併為同一人…"));
        merge->setEnabled(reviewpanel::canMerge(model_->reviewGroups()));
        connect(merge, &QAction::triggered, this, [this, group] {
            auto model = model_;
            present(new MergePeopleSheet([model] { return model->reviewGroups(); }, group,
                                         [model](const ReviewGroup& source, const UUID& target) {
                                             model->mergeGroup(source, target);
                                         },
                                         this));
        });
    }
    menuButton->setMenu(menu);
    top->addWidget(menuButton, 0, Qt::AlignTop);
    box->addLayout(top);
    box->addWidget(captionLabel(qtext(reviewpanel::groupSummary(group)), entry, 0.75));

    if (!open) return entry;
    if (model_->pendingPersonIDs().contains(group.id)) {
        if (auto label = model_->review().pendingIdentityLabel(group.id)) {
            box->addWidget(coloredLabel(qtext(*label), entry, "orange"));
            if (model_->review().projectID) {
                auto* assign = new QPushButton(QStringLiteral("指定案件人物…"), entry);
                assign->setAutoDefault(false);
                connect(assign, &QPushButton::clicked, this, [this, group] { startAssignment(group); });
                box->addWidget(assign);
            }
        }
    }
    for (const Mask& occurrence : visibleOccurrences(group)) box->addWidget(occurrenceRow(group, occurrence));
    return entry;
}

QWidget* ReviewPanel::occurrenceRow(const ReviewGroup& group, const Mask& mask) {
    auto* row = new QFrame(listContent_);
    row->setObjectName(qtext(mask.id.lowercaseString()));
    if (model_->selectedMaskID() == mask.id)
        row->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(10, 122, 112, 33); border-radius: 5px; }")
                               .arg(qtext(mask.id.lowercaseString())));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(7, 7, 7, 7);
    layout->setSpacing(6);
    bool removed = model_->removedPages().contains(mask.page);
    const Mask* current = model_->review().findMask(mask.id);
    auto* box = new QCheckBox(row);
    box->setChecked(current && current->enabled);
    box->setEnabled(!removed);
    box->setAccessibleName(QStringLiteral("遮蔽第 %1 頁的").arg(mask.page + 1) + qtext(mask.originalText.value_or("手動框選")));
    UUID id = mask.id;
    connect(box, &QCheckBox::clicked, this, [this, id](bool on) { model_->setMaskEnabled(id, on); });
    layout->addWidget(box, 0, Qt::AlignTop);

    auto* button = textButton(row);
    auto* text = new QVBoxLayout(button);
    text->setContentsMargins(2, 2, 2, 2);
    text->setSpacing(4);
    auto* state = new QLabel(QStringLiteral("第 %1 頁 · ").arg(mask.page + 1) + qtext(reviewpanel::occurrenceState(mask)), button);
    state->setTextFormat(Qt::PlainText);
    state->setFont(scaledFont(state->font(), 0.85));
    text->addWidget(state);
    if (removed) text->addWidget(coloredLabel(QStringLiteral("本頁已標記移除"), button, "orange"));
    auto* context = captionLabel(qtext(mask.context.value_or("手動框選範圍")), button);
    text->addWidget(context);
    if (!mask.enabled) text->addWidget(captionLabel(qtext(model_->review().decisionLabel(mask)), button, 0.75));
    for (QLabel* label : button->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setMinimumHeight(text->sizeHint().height());
    connect(button, &QPushButton::clicked, this, [this, id] { model_->selectMask(id); });
    layout->addWidget(button, 1);

    auto* menuButton = new QToolButton(row);
    menuButton->setText(QStringLiteral("…"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    menuButton->setEnabled(!removed);
    menuButton->setAccessibleName(QStringLiteral("第 %1 頁此處操作").arg(mask.page + 1));
    auto* menu = new QMenu(menuButton);
    connect(menu->addAction(QStringLiteral("遮蔽此處")), &QAction::triggered, this, [this, id] { model_->setMaskEnabled(id, true); });
    connect(menu->addAction(QStringLiteral("取消此處遮蔽（保留原文）")), &QAction::triggered, this,
            [this, id] { model_->setMaskEnabled(id, false); });
    if (reviewpanel::offersSeparation(mask, group)) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("此處另列為不同人物")), &QAction::triggered, this,
                [this, id] { model_->separateMask(id); });
    }
    menuButton->setMenu(menu);
    layout->addWidget(menuButton, 0, Qt::AlignTop);
    return row;
}

void ReviewPanel::renderDetail() {
    clearLayout(detail_->layout());
    std::optional<Mask> mask = model_->selectedMask();
    detailArea_->setVisible(mask && mask->page == model_->page());
    if (!detailArea_->isVisibleTo(this)) return;
    auto* layout = detail_->layout();
    auto* divider = new QFrame(detail_);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    std::string kind = mask->kind ? core::piikind::displayName(*mask->kind) : std::string("手動框選");
    auto* heading = new QLabel(QStringLiteral("◎ 第 %1 頁 · ").arg(mask->page + 1) + qtext(kind), detail_);
    heading->setFont(scaledFont(heading->font(), 0.95, true));
    layout->addWidget(heading);
    auto* original = new QLabel(qtext(mask->originalText.value_or("手動框選沒有辨識文字，請對照橘色範圍框。")), detail_);
    original->setTextFormat(Qt::PlainText);
    original->setWordWrap(true);
    original->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(original);
    layout->addWidget(captionLabel(qtext(model_->review().decisionLabel(*mask)), detail_));
    layout->addWidget(captionLabel(qtext(core::FriendlyProgress::hideEngineNames(mask->reason)), detail_, 0.75));
    bool enabled = mask->enabled;
    auto* toggle = new QPushButton(enabled ? QStringLiteral("取消此處遮蔽") : QStringLiteral("重新遮蔽此處"), detail_);
    toggle->setAutoDefault(false);
    toggle->setEnabled(model_->previewIsCurrent() && !model_->removedPages().contains(model_->page()));
    connect(toggle, &QPushButton::clicked, this, [this, enabled] { model_->setSelectedMaskEnabled(!enabled); });
    layout->addWidget(toggle);
    fitDetail();
    QTimer::singleShot(0, this, &ReviewPanel::fitDetail);  // again once the new lines are polished
}

void ReviewPanel::fitDetail() {
    if (!detailArea_->isVisibleTo(this)) return;
    // As tall as its lines need, but never more than two fifths of the panel: the list keeps the rest.
    const int width = std::max(100, contentsRect().width() - layout()->contentsMargins().left() -
                                        layout()->contentsMargins().right());
    QLayout* lines = detail_->layout();
    lines->activate();
    int wanted = lines->hasHeightForWidth() ? lines->totalHeightForWidth(width) : 0;
    wanted = std::max(wanted, lines->totalSizeHint().height());
    const int ceiling = std::max(minimumListHeight, height() * 2 / 5);
    // It may shrink to a few lines (and scroll) when the window is short; it never overlaps.
    detailArea_->setMaximumHeight(std::min(wanted + 2, ceiling));
    detailArea_->setMinimumHeight(std::min(wanted + 2, 2 * fontMetrics().lineSpacing()));
}

void ReviewPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDetail();
}

void ReviewPanel::showPendingIssueOnPage() {
    for (const auto& issue : model_->pendingIssues())
        if (issue.page == model_->page()) {
            model_->selectIssue(issue.id);
            return;
        }
}

QString ReviewPanel::exportHint() {
    return QStringLiteral("可直接另存；未檢查項目與移除頁面紀錄會保留，之後可繼續補遮。");
}

void ReviewPanel::rebuildBatchMenu() {
    batchMenu_->clear();
    std::set<int64_t> kept = model_->keptPages();
    QAction* whole = batchMenu_->addAction(QStringLiteral("修正整份文件零碎補標"));
    whole->setToolTip(QStringLiteral("一次修正所有保留頁面，不重新辨識；保留人工決定及移除頁面，整次操作可跨日復原。"));
    connect(whole, &QAction::triggered, this, [this] {
        model_->fixSupplementaryMarks(model_->keptPages(), "修正整份文件零碎補標", "整份文件");
    });
    QAction* page = batchMenu_->addAction(QStringLiteral("修正本頁零碎補標"));
    page->setToolTip(QStringLiteral("用新版規則檢查已保存的跨頁補標；不重新辨識，保留人工決定，支援復原。"));
    page->setEnabled(!model_->removedPages().contains(model_->page()));
    connect(page, &QAction::triggered, this, [this] { model_->fixCurrentPageSupplementaryMarks(); });
    batchMenu_->addSeparator();
    QAction* all = batchMenu_->addAction(QStringLiteral("啟用全部候選遮蔽"));
    all->setEnabled(reviewpanel::canEnableAllCandidates(model_->review().masks, model_->removedPages()));
    connect(all, &QAction::triggered, this, [this] { requestBatch(0); });
    size_t pending = model_->pendingIssues().size();
    QAction* ranges = batchMenu_->addAction(QStringLiteral("全部待確認範圍加黑框（%1 處）").arg(pending));
    ranges->setEnabled(pending != 0);
    connect(ranges, &QAction::triggered, this, [this] { requestBatch(1); });
    batchMenu_->setToolTipsVisible(true);
}

void ReviewPanel::requestBatch(int action) {
    batchAction_ = action;
    confirmBatch();
}

void ReviewPanel::confirmBatch() {
    reviewpanel::BatchConfirmation texts = reviewpanel::batchConfirmation(batchAction_);
    auto* box = new QMessageBox(QMessageBox::Question, qtext(texts.title), qtext(texts.title), QMessageBox::NoButton, this);
    box->setInformativeText(qtext(texts.message));
    QPushButton* confirm = box->addButton(qtext(texts.button), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    int action = batchAction_;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, action](QAbstractButton* pressed) {
        if (pressed != confirm) return;
        if (action == 0)
            model_->maskAllCandidates();
        else
            model_->maskAllPendingRanges();
    });
    present(box);
}

void ReviewPanel::rebuildExportMenu() {
    exportMenu_->clear();
    std::optional<std::string> source;
    if (model_->source()) source = model_->source()->string();
    for (const auto& entry : reviewpanel::exportMenu(source, model_->analyzed())) {
        QAction* action = exportMenu_->addAction(qtext(entry.label));
        if (!entry.tooltip.empty()) action->setToolTip(qtext(entry.tooltip));
        action->setEnabled(entry.enabled);
        using Item = reviewpanel::ExportItem;
        auto format = [this](core::PDFTranscriptFormat f) {
            ExportOptions options;
            options.format = f;
            exportCopy(options);
        };
        switch (entry.item) {
            case Item::draft: connect(action, &QAction::triggered, this, &ReviewPanel::confirmDraft); break;
            case Item::word: connect(action, &QAction::triggered, this, [=] { format(core::PDFTranscriptFormat::word); }); break;
            case Item::excel: connect(action, &QAction::triggered, this, [=] { format(core::PDFTranscriptFormat::excel); }); break;
            case Item::html: connect(action, &QAction::triggered, this, [=] { format(core::PDFTranscriptFormat::html); }); break;
            case Item::epub: connect(action, &QAction::triggered, this, [=] { format(core::PDFTranscriptFormat::epub); }); break;
            case Item::slides:
                connect(action, &QAction::triggered, this, [this, format] {
                    present(new SlidesSheet([format](bool pages) {
                        format(pages ? core::PDFTranscriptFormat::slidePages : core::PDFTranscriptFormat::slideText);
                    }, this));
                });
                break;
            case Item::compression:
                action->setEnabled(entry.enabled && bool(sheets_.compression));
                connect(action, &QAction::triggered, this, [this] { present(sheets_.compression(this)); });
                break;
            case Item::pageMarkings:
                action->setEnabled(entry.enabled && bool(sheets_.pageMarkings));
                connect(action, &QAction::triggered, this, [this] {
                    present(sheets_.pageMarkings(this, [this](core::PDFPageMarkings markings) {
                        ExportOptions options;
                        options.markings = std::move(markings);
                        exportCopy(options);
                    }));
                });
                break;
            case Item::numbering:
                action->setEnabled(entry.enabled && bool(sheets_.numbering));
                connect(action, &QAction::triggered, this, [this] {
                    present(sheets_.numbering(this, model_->review().projectID, [this](core::BatesNumbering numbering) {
                        ExportOptions options;
                        options.bates = std::move(numbering);
                        exportCopy(options);
                    }));
                });
                break;
        }
    }
}

void ReviewPanel::confirmDraft() {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("另存待檢查草稿？"), QStringLiteral("另存待檢查草稿？"),
                                QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("只套用目前已啟用的遮蔽與移除頁面。未檢查處仍可能含個資；每頁會加上待檢查標記，"
                                           "另存於原檔旁，不會變更審核進度或加入案件的對外資料夾。"));
    QPushButton* save = box->addButton(QStringLiteral("另存草稿 PDF"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, save](QAbstractButton* pressed) {
        if (pressed == save) model_->exportReviewDraft();
    });
    present(box);
}

void ReviewPanel::exportCopy(ExportOptions options) { model_->exportDeidentifiedCopy(std::move(options)); }

void ReviewPanel::setGroupEnabled(const ReviewGroup& group, bool enabled) {
    if (model_->busy()) return;
    std::set<int64_t> kept = model_->keptPages();
    UUID id = group.id;
    model_->applyMaskEdit(enabled ? "整組遮蔽" : "整組取消遮蔽", true,
                          [id, enabled, kept](core::DocumentReview& review) { review.setGroupsEnabled({id}, enabled, kept); });
}

void ReviewPanel::startAssignment(const ReviewGroup& group) {
    std::optional<PersonAssignment> prepared;
    try {
        prepared = model_->personAssignment(group);
    } catch (const std::exception& failure) {
        model_->setError(std::string(failure.what()));
        return;
    }
    auto model = model_;
    PersonAssignment record = *prepared;
    present(new IdentityAssignmentSheet(
        record, [model, record](const std::optional<UUID>& identity) { model->applyPersonAssignment(record, identity); },
        this));
}

void ReviewPanel::present(QDialog* sheet) {
    if (!sheet) return;
    if (sheet_) sheet_->reject();
    sheet_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet) sheet_ = nullptr;
    });
    sheet->open();
}

}  // namespace velvane::app
