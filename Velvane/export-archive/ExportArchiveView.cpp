#include "Velvane/export-archive/ExportArchiveView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "Velvane/windows/FileManager.h"

namespace velvane::desktop {

using namespace core;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* line(const QString& text, const QString& style = {}, bool selectable = true) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* caption(const QString& text, bool secondary = false) {
    QLabel* label = line(text, secondary ? "color: #6e6e73;" : QString());
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 2);
    label->setFont(font);
    return label;
}

QLabel* headline(const QString& text) {
    QLabel* label = line(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A box of caption lines that scrolls past the given height.
QScrollArea* lineBox(const std::vector<QString>& lines, int height, int spacing) {
    auto* box = new QScrollArea;
    box->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(spacing);
    for (const auto& text : lines) column->addWidget(caption(text));
    column->addStretch(1);
    box->setWidget(content);
    box->setFixedHeight(height);
    return box;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

ExportArchiveView::ExportArchiveView(std::unique_ptr<ExportArchiveModel> model, OpenAction open, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), open_(std::move(open)) {
    setMinimumSize(720, 480);
    chooseFile_ = [this](const QString& prompt) -> std::optional<std::filesystem::path> {
        QFileDialog panel(this, prompt);
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setLabelText(QFileDialog::LookIn, prompt);
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(panel.selectedFiles().front().toStdString());
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(12);
    QLabel* title = headline("匯出歸檔");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 5);
    title->setFont(titleFont);
    root->addWidget(title);
    root->addWidget(line("找回已另存的副本，或接續原文件。檢查狀態記錄匯出當時情況，不代表目前已適合交給 AI。", "color: #6e6e73;", false));
    search_ = new QLineEdit;
    search_->setPlaceholderText("搜尋檔名、案件或路徑");
    root->addWidget(search_);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel("案件"));
    project_ = new QComboBox;
    filters->addWidget(project_);
    filters->addWidget(new QLabel("狀態"));
    status_ = new QComboBox;
    status_->addItem("全部狀態", "");
    status_->addItem("已檢查", "reviewed");
    status_->addItem("待檢查", "pending");
    status_->addItem("歸檔待補登", "unregistered");
    filters->addWidget(status_);
    filters->addStretch(1);
    root->addLayout(filters);
    count_ = caption("0 份紀錄");
    root->addWidget(count_);
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    root->addWidget(list_, 1);
    detail_ = new QWidget;
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    root->addWidget(detail_);
    attention_ = line({}, "color: orange;");
    root->addWidget(attention_);
    message_ = line({}, "color: #6e6e73;");
    message_->setObjectName("message");
    root->addWidget(message_);
    auto* relocation = new QHBoxLayout;
    relocateCopy_ = new QPushButton("重新指定副本位置…");
    relocateOriginal_ = new QPushButton("原檔搬家了…");
    relocation->addWidget(relocateCopy_);
    relocation->addWidget(relocateOriginal_);
    relocation->addStretch(1);
    root->addLayout(relocation);
    auto* actions = new QHBoxLayout;
    reload_ = new QPushButton("重新整理");
    retry_ = new QPushButton("補登未完成歸檔");
    showCopy_ = new QPushButton("顯示副本位置");
    resume_ = new QPushButton("接續原文件");
    actions->addWidget(reload_);
    actions->addWidget(retry_);
    actions->addStretch(1);
    actions->addWidget(showCopy_);
    actions->addWidget(resume_);
    root->addLayout(actions);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!refreshing_) model_->setQuery(text.toStdString());
    });
    connect(project_, &QComboBox::activated, this,
            [this](int index) { model_->setProject(project_->itemData(index).toString().toStdString()); });
    connect(status_, &QComboBox::activated, this,
            [this](int index) { model_->setStatus(status_->itemData(index).toString().toStdString()); });
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (refreshing_) return;
        model_->setSelected(item ? std::optional<std::string>(item->data(Qt::UserRole).toString().toStdString())
                                 : std::nullopt);
    });
    connect(reload_, &QPushButton::clicked, this, [this] { model_->load(false); });
    connect(retry_, &QPushButton::clicked, this, [this] { model_->load(true); });
    connect(showCopy_, &QPushButton::clicked, this, &ExportArchiveView::showCopy);
    connect(resume_, &QPushButton::clicked, this, &ExportArchiveView::resumeOriginal);
    connect(relocateCopy_, &QPushButton::clicked, this, &ExportArchiveView::relocateCopy);
    connect(relocateOriginal_, &QPushButton::clicked, this, &ExportArchiveView::relocateOriginal);
    model_->changed = [this] { refresh(); };
    refresh();
}

void ExportArchiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadedOnShow_) return;
    loadedOnShow_ = true;
    model_->load(false);
}

void ExportArchiveView::showCopy() {
    model_->verifiedCopyURL([this](ExportArchiveModel::Verified verified) {
        if (!verified.url) return model_->setMessage(verified.error);
        revealInFileManager(*verified.url);
        model_->setMessage("副本與匯出時內容相符。");
    });
}

void ExportArchiveView::resumeOriginal() {
    auto entry = model_->selectedEntry();
    if (!entry) return;
    ExportArchiveInput input;
    try {
        input = entry->record.sourceIndex(model_->chosenSourceIndex());
    } catch (const std::exception& error) {
        return model_->setMessage(error.what());
    }
    model_->verifiedOriginalURL([this, input](ExportArchiveModel::Verified verified) {
        if (!verified.url) return model_->setMessage(verified.error);
        if (open_) open_(*verified.url, input.sourceHash);
    });
}

void ExportArchiveView::relocateCopy() {
    auto entry = model_->selectedEntry();
    if (!entry) return;
    const ExportArchiveRecord record = entry->record;
    auto chosen = chooseFile_(q("選擇搬移後的副本：" + fileName(record.output)));
    if (chosen) model_->relocateCopy(record, *chosen);
}

void ExportArchiveView::relocateOriginal() {
    auto entry = model_->selectedEntry();
    if (!entry) return;
    ExportArchiveInput input;
    try {
        input = entry->record.sourceIndex(model_->chosenSourceIndex());
    } catch (const std::exception&) {
        return model_->setMessage("請先選擇要重新指定的來源。");
    }
    const ExportArchiveRecord record = entry->record;
    auto chosen = chooseFile_(q("選擇搬移後的原文件（不是遮蔽副本）：" + fileName(input.source)));
    if (chosen) model_->relocateOriginal(record, *chosen);
}

void ExportArchiveView::refresh() {
    refreshing_ = true;
    const auto& catalog = model_->catalog();
    // Case choices: one per case id, titled by the last entry's name, sorted by title then id.
    std::map<std::string, std::string> titles;
    if (catalog)
        for (const auto& entry : catalog->entries)
            if (entry.record.projectID) titles[*entry.record.projectID] = entry.record.projectName.value_or(*entry.record.projectID);
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& [id, title] : titles) cases.emplace_back(title, id);
    std::sort(cases.begin(), cases.end());
    project_->clear();
    project_->addItem("全部案件", "");
    project_->addItem("未指定案件", "none");
    for (const auto& [title, id] : cases) project_->addItem(q(title), q(id));
    project_->setCurrentIndex(std::max(0, project_->findData(q(model_->project()))));
    status_->setCurrentIndex(std::max(0, status_->findData(q(model_->status()))));
    if (search_->text().toStdString() != model_->query()) search_->setText(q(model_->query()));

    const auto visible = model_->visibleEntries();
    count_->setText(QString::number(visible.size()) + " 份紀錄");
    list_->clear();
    for (const auto& entry : visible) {
        const auto& record = entry.record;
        std::string second = record.projectName.value_or("未指定案件") + " · " + ExportArchiveEntry::kindLabel(record.kind) +
                             (record.tableOrigins ? "表格" : "") + " · " + ExportArchiveEntry::statusLabel(record.reviewStatus);
        std::string third = record.createdAt + (entry.pending ? " · 歸檔待補登" : "");
        auto* item = new QListWidgetItem(q(fileName(entry.outputPath()) + "\n" + second + "\n" + third));
        item->setData(Qt::UserRole, q(record.id));
        list_->addItem(item);
        if (model_->selected() == record.id) list_->setCurrentItem(item);
    }

    while (QLayoutItem* item = detailLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto selected = model_->selectedEntry();
    detail_->setVisible(selected.has_value());
    if (selected) fillDetail(*selected);

    attention_->setVisible(catalog && catalog->invalidCount > 0);
    if (catalog)
        attention_->setText("另有 " + QString::number(catalog->invalidCount) + " 筆紀錄或位置資訊需處理；其餘紀錄仍可使用。");
    message_->setText(q(model_->message()));
    const bool busy = model_->busy();
    relocateCopy_->setEnabled(selected && !busy);
    relocateOriginal_->setEnabled(selected && !busy);
    reload_->setEnabled(!busy);
    retry_->setEnabled(!busy);
    showCopy_->setEnabled(selected && !busy);
    resume_->setEnabled(selected && !busy);
    refreshing_ = false;
}

void ExportArchiveView::fillDetail(const ExportArchiveEntry& entry) {
    const auto& record = entry.record;
    const auto inputs = record.resolvedInputs();
    if (record.tableOrigins) {
        detailLayout_->addWidget(headline("匯出時表格順序 · " + QString::number(record.tableOrigins->size()) + " 個表格／" +
                                          QString::number(inputs.size()) + " 份來源"));
        std::vector<QString> lines;
        for (size_t i = 0; i < record.tableOrigins->size(); ++i) lines.push_back(q(record.tableOriginLabel(i)));
        detailLayout_->addWidget(lineBox(lines, 120, 6));
        detailLayout_->addWidget(caption(record.kind == "original" ? "原文表格未去識別化；接續原文件會開啟目前工作。"
                                                                   : "表格副本沿用匯出時的遮蔽決定；接續原文件會開啟目前工作。",
                                         true));
    }
    if (record.pageLineage) {
        const auto& lineage = *record.pageLineage;
        detailLayout_->addWidget(headline("匯出時頁序 · " + QString::number(lineage.pages.size()) + " 頁／" +
                                          QString::number(lineage.sources.size()) + " 份來源"));
        std::vector<QString> lines;
        for (size_t i = 0; i < lineage.pages.size(); ++i) lines.push_back(q(lineage.pageDescription(i)));
        detailLayout_->addWidget(lineBox(lines, 120, 6));
        detailLayout_->addWidget(caption("這是匯出當時的紀錄；接續原文件會開啟目前工作。貼入頁只保留來源名稱與頁碼，不推測原檔位置。", true));
    }
    const auto current = entry.currentSources();
    if (record.inputs) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel("接續哪份原文件"));
        auto* picker = new QComboBox;
        picker->setObjectName("sourcePicker");
        picker->addItem("請選擇來源", -1);
        for (size_t i = 0; i < current.size(); ++i)
            picker->addItem(q(std::to_string(i + 1) + ". " + fileName(current[i]) + " · " + record.inputSummary(i)), int(i));
        picker->setCurrentIndex(std::max(0, picker->findData(int(model_->sourceIndex()))));
        connect(picker, &QComboBox::activated, this,
                [this, picker](int index) { model_->setSourceIndex(picker->itemData(index).toInt()); });
        layout->addWidget(picker, 1);
        detailLayout_->addWidget(row);
    }
    std::vector<QLabel*> lines;
    for (size_t i = 0; i < current.size(); ++i) {
        lines.push_back(caption(q("原文件 " + std::to_string(i + 1) + "：" + current[i])));
        if (i < inputs.size() && current[i] != inputs[i].source) lines.push_back(caption(q("匯出時：" + inputs[i].source)));
    }
    if (entry.sourceWarning) lines.push_back(line(q(*entry.sourceWarning), "color: orange;"));
    lines.push_back(caption(q("目前副本：" + entry.outputPath())));
    if (entry.locatedOutput && *entry.locatedOutput != record.output) lines.push_back(caption(q("匯出時位置：" + record.output)));
    if (entry.locationWarning) lines.push_back(line(q(*entry.locationWarning), "color: orange;"));
    auto* box = new QScrollArea;
    box->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(5);
    for (QLabel* label : lines) column->addWidget(label);
    box->setWidget(content);
    box->setMinimumHeight(std::min(90, 22 * int(lines.size()) + 8));
    box->setMaximumHeight(90);
    detailLayout_->addWidget(box);
}

}  // namespace velvane::desktop
