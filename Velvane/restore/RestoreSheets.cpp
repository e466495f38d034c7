#include "Velvane/restore/RestoreSheets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace velvane::desktop {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }
fs::path pathOf(const QString& value) { return fs::path(value.toStdString()); }

QLabel* caption(const QString& value, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet("color: palette(mid);");
    return label;
}

}  // namespace

RestorePanels RestorePanels::standard(QWidget* parent) {
    RestorePanels panels;
    panels.chooseFile = [parent](const std::vector<std::string>& extensions) -> std::optional<fs::path> {
        QString filter;
        for (const auto& extension : extensions) filter += "*." + text(extension) + " ";
        QString chosen = QFileDialog::getOpenFileName(parent, {}, {}, filter.isEmpty() ? QString() : filter.trimmed());
        if (chosen.isEmpty()) return std::nullopt;
        return pathOf(chosen);
    };
    panels.chooseDestination = [parent](const fs::path& document) -> std::optional<fs::path> {
        std::string extension = document.extension().string();
        QString suggested = text("已還原含個資" + extension);
        QString filter = extension.empty() ? QString() : text("*" + extension);
        QString chosen = QFileDialog::getSaveFileName(parent, {}, text((document.parent_path()).string()) + "/" + suggested,
                                                      filter, nullptr, QFileDialog::DontConfirmOverwrite);
        if (chosen.isEmpty()) return std::nullopt;
        return pathOf(chosen);
    };
    panels.chooseFolder = [parent]() -> std::optional<fs::path> {
        QString chosen = QFileDialog::getExistingDirectory(parent);
        if (chosen.isEmpty()) return std::nullopt;
        return pathOf(chosen);
    };
    panels.showInFileManager = [](const fs::path& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(text(file.parent_path().string())));
    };
    panels.confirmAgent = [parent](const std::string& message) {
        QMessageBox box(QMessageBox::Question, "允許 Agent 接續還原？", text(message), QMessageBox::NoButton, parent);
        QPushButton* approve = box.addButton("確認這份文件與還原來源", QMessageBox::AcceptRole);
        box.addButton("取消", QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == approve;
    };
    return panels;
}

RestoreDocumentSheet::RestoreDocumentSheet(std::shared_ptr<RestoreDocumentModel> model, RestorePanels panels,
                                           QWidget* parent)
    : QDialog(parent), model_(std::move(model)), panels_(std::move(panels)) {
    setObjectName("restoreDocumentSheet");
    setFixedWidth(650);
    setMinimumHeight(420);
    setMaximumHeight(720);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(14);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(14);
    auto* title = new QLabel("還原文件", body);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* intro = new QLabel("先選 AI 整理後的文件，再核對案件／原檔名稱。短代號可能在不同案件重複，必須由你確認還原來源。", body);
    intro->setWordWrap(true);
    column->addWidget(intro);
    documentButton_ = new QPushButton(body);
    documentButton_->setObjectName("documentButton");
    column->addWidget(documentButton_, 0, Qt::AlignLeft);
    loadingLabel_ = new QLabel("比對本機還原紀錄…", body);
    loading_ = new QProgressBar(body);
    loading_->setRange(0, 0);
    column->addWidget(loadingLabel_);
    column->addWidget(loading_);
    auto* sourceRow = new QHBoxLayout();
    sourceRow->addWidget(new QLabel("還原來源", body));
    sources_ = new QComboBox(body);
    sources_->setObjectName("sources");
    sourceRow->addWidget(sources_, 1);
    column->addLayout(sourceRow);
    sourcePath_ = caption({}, body);
    sourcePath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(sourcePath_);
    auto* fileRow = new QHBoxLayout();
    chooseArchive_ = new QPushButton("手動選擇還原檔…", body);
    addFolder_ = new QPushButton("加入資料夾…", body);
    fileRow->addWidget(chooseArchive_);
    fileRow->addWidget(addFolder_);
    fileRow->addStretch();
    column->addLayout(fileRow);
    column->addWidget(caption("清單包含案件對照、已記錄的還原檔，以及處理紀錄所在資料夾的還原檔；其他位置可手動加入。私有對照不會上傳。", body));
    password_ = new QLineEdit(body);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("還原密碼（未加密留空）");
    column->addWidget(password_);
    auto* modeRow = new QVBoxLayout();
    modeRow->addWidget(new QLabel("方式", body));
    editedMode_ = new QRadioButton("AI 整理後回填（文字／ODT／DOCX／XLSX／PPTX）", body);
    exactMode_ = new QRadioButton("舊備份完整還原原檔", body);
    auto* modes = new QButtonGroup(this);
    modes->addButton(editedMode_);
    modes->addButton(exactMode_);
    modeRow->addWidget(editedMode_);
    modeRow->addWidget(exactMode_);
    column->addLayout(modeRow);
    status_ = new QLabel(body);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    column->addWidget(status_);
    error_ = caption({}, body);
    error_->setObjectName("error");
    error_->setStyleSheet("color: red;");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);
    column->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    agentRow_ = new QWidget(this);
    auto* agentColumn = new QVBoxLayout(agentRow_);
    agentColumn->setContentsMargins(0, 0, 0, 0);
    auto* agentButtons = new QHBoxLayout();
    confirmAgent_ = new QPushButton("確認來源，交回 Agent 還原…", agentRow_);
    withdraw_ = new QPushButton("撤回這份文件的 Agent 確認", agentRow_);
    agentButtons->addWidget(confirmAgent_);
    agentButtons->addWidget(withdraw_);
    agentButtons->addStretch();
    agentColumn->addLayout(agentButtons);
    agentColumn->addWidget(caption("確認只適用這份內容與對照；更動後須重新確認。還原結果留在本機，不會交給 Agent 閱讀。", agentRow_));
    outer->addWidget(agentRow_);

    auto* bottom = new QHBoxLayout();
    close_ = new QPushButton("關閉", this);
    showResult_ = new QPushButton("在檔案管理員顯示", this);
    restore_ = new QPushButton("還原並另存…", this);
    restore_->setObjectName("restoreButton");
    restore_->setDefault(true);
    bottom->addWidget(close_);
    bottom->addWidget(showResult_);
    bottom->addStretch();
    bottom->addWidget(restore_);
    outer->addLayout(bottom);

    connect(documentButton_, &QPushButton::clicked, this, [this] {
        if (auto url = panels_.chooseFile({})) model_->chooseDocument(*url);
    });
    connect(sources_, &QComboBox::activated, this, [this](int index) {
        model_->pickSource(sources_->itemData(index).toString().toStdString());
    });
    connect(chooseArchive_, &QPushButton::clicked, this, [this] {
        if (auto url = panels_.chooseFile({"vvrestore", "json"})) model_->chooseRestoreFile(*url);
    });
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        if (auto folder = panels_.chooseFolder()) model_->addFolder(*folder);
    });
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& value) {
        model_->setPassword(value.toStdString());
    });
    connect(editedMode_, &QRadioButton::toggled, this, [this](bool on) {
        if (!refreshing_) model_->setEdited(on);
    });
    connect(confirmAgent_, &QPushButton::clicked, this, [this] { model_->confirmForAgent(); });
    connect(withdraw_, &QPushButton::clicked, this, [this] { model_->withdraw(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    connect(showResult_, &QPushButton::clicked, this, [this] {
        if (model_->result() && panels_.showInFileManager) panels_.showInFileManager(*model_->result());
    });
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (!model_->document()) return;
        if (auto destination = panels_.chooseDestination(*model_->document())) model_->restoreAndSave(*destination);
    });
    model_->changed = [this] { refresh(); };
    refresh();
    model_->appear();
}

void RestoreDocumentSheet::reject() {
    // Not while work runs: its outcome must land in a live sheet.
    if (!model_->controlsEnabled()) return;
    QDialog::reject();
}

void RestoreDocumentSheet::refresh() {
    refreshing_ = true;
    const RestoreDocumentModel& m = *model_;
    const bool enabled = m.controlsEnabled();
    documentButton_->setText(m.document() ? text(m.document()->filename().string()) : QString("選擇 AI 整理後文件…"));
    loading_->setVisible(m.loading());
    loadingLabel_->setVisible(m.loading());
    sources_->clear();
    int current = 0;
    for (const auto& entry : m.entries()) {
        if (entry.tag == m.selected()) current = sources_->count();
        sources_->addItem(text(entry.label), text(entry.tag));
    }
    sources_->setCurrentIndex(current);
    auto source = m.sourceURL();
    sourcePath_->setVisible(source.has_value());
    sourcePath_->setText(source ? text(source->string()) : QString());
    if (password_->text().toStdString() != m.password()) password_->setText(text(m.password()));
    editedMode_->setChecked(m.edited());
    exactMode_->setChecked(!m.edited());
    status_->setVisible(!m.status().empty());
    status_->setText(text(m.status()));
    error_->setVisible(m.error().has_value());
    error_->setText(m.error() ? text(*m.error()) : QString());
    agentRow_->setVisible(m.edited());
    for (QWidget* control : std::initializer_list<QWidget*>{documentButton_, sources_, chooseArchive_, addFolder_,
                                                           password_, editedMode_, exactMode_, close_, showResult_})
        control->setEnabled(enabled);
    confirmAgent_->setEnabled(m.canConfirmForAgent());
    withdraw_->setEnabled(m.canWithdraw());
    restore_->setEnabled(m.canRestore());
    showResult_->setVisible(m.result().has_value());
    refreshing_ = false;
    if (m.confirmingAgent() && !asking_ && panels_.confirmAgent) {
        asking_ = true;
        bool approved = panels_.confirmAgent(m.approvalLabel());
        asking_ = false;
        if (approved)
            model_->approve();
        else
            model_->cancelApproval();
    }
}

RecoveryPasswordSheet::RecoveryPasswordSheet(RecoveryPasswordModel::Save save, ChooseLocation chooseLocation,
                                             QWidget* parent)
    : QDialog(parent), model_(std::move(save)), chooseLocation_(std::move(chooseLocation)) {
    setObjectName("recoveryPasswordSheet");
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* title = new QLabel("保存私有還原檔", this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* intro = new QLabel("還原檔含原始文件及代號對照，只留在本機。交給 AI 的只有編碼文件；不要上傳此還原檔。", this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    encrypted_ = new QCheckBox("額外使用密碼加密", this);
    column->addWidget(encrypted_);
    password_ = new QLineEdit(this);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("還原密碼（至少 12 個字元）");
    confirmation_ = new QLineEdit(this);
    confirmation_->setObjectName("confirmation");
    confirmation_->setEchoMode(QLineEdit::Password);
    confirmation_->setPlaceholderText("再次輸入密碼");
    column->addWidget(password_);
    column->addWidget(confirmation_);
    location_ = new QPushButton(this);
    location_->setObjectName("location");
    column->addWidget(location_, 0, Qt::AlignLeft);
    column->addWidget(caption("不會儲存密碼；還原檔必須使用新檔名，既有檔案不會被覆寫。", this));
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton("取消", this);
    save_ = new QPushButton("編碼並另存", this);
    save_->setObjectName("save");
    save_->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save_);
    column->addLayout(row);

    connect(encrypted_, &QCheckBox::toggled, this, [this](bool on) {
        model_.encrypted = on;
        refresh();
    });
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& value) {
        model_.password = value.toStdString();
        refresh();
    });
    connect(confirmation_, &QLineEdit::textChanged, this, [this](const QString& value) {
        model_.confirmation = value.toStdString();
        refresh();
    });
    connect(location_, &QPushButton::clicked, this, [this] {
        if (!chooseLocation_) return;
        if (auto chosen = chooseLocation_(RecoveryPasswordModel::suggestedName())) model_.location = *chosen;
        refresh();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (!model_.commit()) return;
        password_->clear();
        confirmation_->clear();
        accept();
    });
    refresh();
}

void RecoveryPasswordSheet::refresh() {
    password_->setVisible(model_.encrypted);
    confirmation_->setVisible(model_.encrypted);
    location_->setText(model_.location ? text(model_.location->filename().string()) : QString("選擇私有還原檔位置…"));
    save_->setEnabled(model_.canSave());
    adjustSize();
}

}  // namespace velvane::desktop
