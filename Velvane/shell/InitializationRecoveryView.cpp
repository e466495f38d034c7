#include "Velvane/shell/InitializationRecoveryView.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "Velvane/windows/FileManager.h"
#include "Velvane/windows/WrappingScrollArea.h"

namespace velvane::desktop {

namespace {

QLabel* wrapped(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

}  // namespace

InitializationRecoveryView::InitializationRecoveryView(std::unique_ptr<InitializationRecoveryModel> model,
                                                       std::function<bool()> appBusy, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), appBusy_(std::move(appBusy)) {
    setMinimumSize(540, 400);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(24, 24));
    titleRow->addWidget(icon);
    auto* title = new QLabel("檢查中斷工作");
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() + 5);
    font.setBold(true);
    title->setFont(font);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    root->addLayout(titleRow);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->addWidget(wrapped("檢查建立或拆分新工作時中斷的保存紀錄。恢復會沿用原有人工決定；原件、案件或新檔已變更時，會停止並保留紀錄供核對。"));
    message_ = wrapped({});
    message_->setObjectName("message");
    QFont headline = message_->font();
    headline.setBold(true);
    message_->setFont(headline);
    column->addWidget(message_);
    files_ = new QVBoxLayout;
    column->addLayout(files_);
    error_ = wrapped({}, "color: red;");
    error_->setObjectName("error");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);
    column->addWidget(wrapped("紀錄可能含有個資，只留在本機。不會自動上傳；使用恢復副本前會另存損壞原檔。沒有有效副本時不會直接刪除紀錄或從頭覆寫文件。",
                              "color: #6e6e73;"));
    busyNote_ = wrapped("請先結束或暫停目前的辨識工作，再進行恢復。", "color: orange;");
    column->addWidget(busyNote_);
    column->addStretch(1);
    scroller_ = new WrappingScrollArea(content);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root->addWidget(scroller_, 1);

    working_ = new QProgressBar;
    working_->setRange(0, 0);
    working_->setMaximumWidth(120);
    root->addWidget(working_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    root->addWidget(divider);
    auto* buttons = new QHBoxLayout;
    showRecords_ = new QPushButton("顯示本機紀錄");
    check_ = new QPushButton("重新檢查");
    recover_ = new QPushButton("重試恢復");
    recover_->setObjectName("recover");
    recover_->setDefault(true);
    buttons->addWidget(showRecords_);
    buttons->addStretch(1);
    buttons->addWidget(check_);
    buttons->addWidget(recover_);
    root->addLayout(buttons);

    connect(showRecords_, &QPushButton::clicked, this, [this] { openFolder(model_->directory()); });
    connect(check_, &QPushButton::clicked, this, [this] { model_->run(false); });
    connect(recover_, &QPushButton::clicked, this, [this] { model_->run(true); });
    model_->changed = [this] { refresh(); };
    refresh();
}

void InitializationRecoveryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (checkedOnShow_) return;
    checkedOnShow_ = true;
    model_->run(false);
}

void InitializationRecoveryView::closeEvent(QCloseEvent* event) {
    if (model_->working())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void InitializationRecoveryView::refresh() {
    const auto& status = model_->status();
    message_->setText(QString::fromStdString(model_->message()));
    while (QLayoutItem* item = files_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (status)
        for (const auto& file : status->files) {
            auto* line = wrapped(QString::fromStdString(file));
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            files_->addWidget(line);
        }
    error_->setVisible(model_->error().has_value());
    error_->setText(QString::fromStdString(model_->error().value_or("")));
    const bool busy = appBusy_ && appBusy_();
    busyNote_->setVisible(busy);
    working_->setVisible(model_->working());
    const bool idle = !model_->working();
    for (QPushButton* button : {showRecords_, check_}) button->setEnabled(idle);
    recover_->setText(status && status->canRestoreBackup ? "保留原檔並從副本恢復" : "重試恢復");
    recover_->setEnabled(idle && !busy && status && (status->canRetry || status->canRestoreBackup));
    scroller_->relayout();
}

}  // namespace velvane::desktop
