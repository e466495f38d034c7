#include "Velvane/review/IdentityListSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velvane/review/IdentityAssignmentSheet.h"
#include "Velvane/review/rules/IdentityListRules.h"
#include "Velvane/review/rules/ReviewListRules.h"
#include "VelvaneCore/records/IdentityRole.h"

namespace velvane::app {

using core::ReviewGroup;
using core::UUID;

IdentityListSheet::IdentityListSheet(TextWorkspaceModel& model, QWidget* parent) : SheetDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("轉換清單"));
    setMinimumSize(440, 360);
    resize(960, 640);
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(10);

    auto* titleRow = new QWidget(this);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(titleLabel(QStringLiteral("轉換清單"), titleRow, 1.3));
    titleLayout->addStretch();
    auto* done = new QPushButton(QStringLiteral("完成"), titleRow);
    done->setAutoDefault(false);
    titleLayout->addWidget(done);
    layout_->addWidget(titleRow);

    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    query_ = new QLineEdit(searchRow);
    query_->setPlaceholderText(QStringLiteral("搜尋原文、代號或角色"));
    query_->setClearButtonEnabled(true);
    undo_ = new QToolButton(searchRow);
    undo_->setText(QStringLiteral("↶"));
    undo_->setToolTip(QStringLiteral("復原"));
    undo_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    redo_ = new QToolButton(searchRow);
    redo_->setText(QStringLiteral("↷"));
    redo_->setToolTip(QStringLiteral("重做"));
    redo_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    searchLayout->addWidget(query_, 1);
    searchLayout->addWidget(undo_);
    searchLayout->addWidget(redo_);
    layout_->addWidget(searchRow);

    category_ = labelledPicker(QStringLiteral("資料類別"), this, layout_, false);
    fillKindPicker(category_, QStringLiteral("手動補標"));

    attention_ = new QCheckBox(this);
    layout_->addWidget(attention_);

    auto* bulkRow = new QWidget(this);
    auto* bulkLayout = new QHBoxLayout(bulkRow);
    bulkLayout->setContentsMargins(0, 0, 0, 0);
    selectAll_ = new QPushButton(QStringLiteral("全選結果"), bulkRow);
    selectedCount_ = new QLabel(bulkRow);
    selectedCount_->setForegroundRole(QPalette::PlaceholderText);
    maskSelected_ = new QPushButton(QStringLiteral("遮蔽選取項目"), bulkRow);
    keepSelected_ = new QPushButton(QStringLiteral("保留選取項目"), bulkRow);
    for (QPushButton* button : {selectAll_, maskSelected_, keepSelected_}) button->setAutoDefault(false);
    bulkLayout->addWidget(selectAll_);
    bulkLayout->addWidget(selectedCount_);
    bulkLayout->addStretch();
    bulkLayout->addWidget(maskSelected_);
    bulkLayout->addWidget(keepSelected_);
    layout_->addWidget(bulkRow);

    table_ = new QTableWidget(this);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(false);
    table_->verticalHeader()->hide();
    layout_->addWidget(table_, 1);

    empty_ = captionLabel(QString(), this, 1.0);
    layout_->addWidget(empty_);
    detail_ = new QWidget(this);
    new QVBoxLayout(detail_);
    detail_->layout()->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(detail_);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: red;"));
    message_->setFont(scaledFont(message_->font(), 0.85));
    layout_->addWidget(message_);

    connect(done, &QPushButton::clicked, this, &SheetDialog::reject);
    connect(undo_, &QToolButton::clicked, this, [this] { model_.undo(); });
    connect(redo_, &QToolButton::clicked, this, [this] { model_.redo(); });
    connect(query_, &QLineEdit::textChanged, this, &IdentityListSheet::render);
    connect(category_, &QComboBox::currentIndexChanged, this, &IdentityListSheet::render);
    connect(attention_, &QCheckBox::toggled, this, [this](bool on) {
        attentionOnly_ = on;
        render();
    });
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        std::set<UUID> ids;
        for (const ReviewGroup& group : results_) ids.insert(group.id);
        selectGroups(ids);
    });
    connect(maskSelected_, &QPushButton::clicked, this, [this] { model_.setGroups(selection_, true); });
    connect(keepSelected_, &QPushButton::clicked, this, [this] { model_.setGroups(selection_, false); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &IdentityListSheet::tableSelectionChanged);
    connect(&model_, &TextWorkspaceModel::changed, this, &IdentityListSheet::render);
    connect(&ProjectRoleNotifier::shared(), &ProjectRoleNotifier::projectRoleChanged, this, [this](const UUID& project) {
        if (model_.review().projectID == project) loadRoles();
    });
    render();
}

bool IdentityListSheet::compact() const { return width() < identitylist::compactWidth; }

void IdentityListSheet::showEvent(QShowEvent* event) {
    if (!attentionOnly_) {
        auto groups = model_.review().groups();
        attentionOnly_ = !identitylist::pendingIDs(model_.review(), groups).empty();
    }
    loadRoles();
    render();
    SheetDialog::showEvent(event);
}

void IdentityListSheet::resizeEvent(QResizeEvent* event) {
    SheetDialog::resizeEvent(event);
    if (compact() != renderedCompact_) render();
}

void IdentityListSheet::loadRoles() {
    try {
        model_.setGroupRoles(model_.loadRoles());
    } catch (const std::exception& failure) {
        model_.setError(std::string(failure.what()));
    }
}

std::string IdentityListSheet::roleOf(const UUID& group) const {
    auto role = model_.groupRoles().find(group);
    return role == model_.groupRoles().end() ? std::string() : role->second;
}

void IdentityListSheet::selectGroups(const std::set<UUID>& ids) {
    selection_ = ids;
    render();
}

void IdentityListSheet::render() {
    std::vector<ReviewGroup> groups = model_.review().groups();
    pending_ = identitylist::pendingIDs(model_.review(), groups);
    bool attention = identitylist::attention(attentionOnly_, pending_);
    identitylist::Filter filter;
    filter.query = utf8(query_->text());
    filter.category = utf8(category_->currentData().toString());
    filter.attention = attention;
    results_ = identitylist::results(groups, filter, pending_, model_.groupRoles(),
                                     [this](const ReviewGroup& g) { return model_.outputCode(g); });
    selection_ = identitylist::prunedSelection(selection_, results_);
    detailGroup_ = identitylist::detailGroup(results_, selection_, attention);

    int margin = compact() ? 12 : 20;
    layout_->setContentsMargins(margin, margin, margin, margin);
    undo_->setEnabled(model_.canUndo());
    redo_->setEnabled(model_.canRedo());
    {
        QSignalBlocker block(attention_);
        attention_->setVisible(!pending_.empty() || attentionOnly_ == true);
        attention_->setText(QStringLiteral("只看待確認人物（%1）").arg(pending_.size()));
        attention_->setChecked(attention);
    }
    selectAll_->setEnabled(!results_.empty() && selection_.size() != results_.size());
    selectedCount_->setText(QStringLiteral("已選 %1／%2 項").arg(selection_.size()).arg(results_.size()));
    maskSelected_->setEnabled(!selection_.empty());
    keepSelected_->setEnabled(!selection_.empty());
    empty_->setVisible(results_.empty());
    empty_->setText(qtext(identitylist::emptyText(attention, pending_)));

    renderTable();
    renderDetail();
    std::optional<std::string> message = locationError_;
    if (!message) message = model_.error();
    if (!message) message = model_.previewError();
    message_->setVisible(message.has_value());
    message_->setText(message ? qtext(*message) : QString());
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(!model_.busy());
}

void IdentityListSheet::renderTable() {
    renderingTable_ = true;
    renderedCompact_ = compact();
    table_->clear();
    QStringList titles = renderedCompact_ ? QStringList{"原文／類型", "輸出代號", "遮蔽／總數"}
                                          : QStringList{"原文", "輸出代號", "角色", "遮蔽／總數", "類型"};
    table_->setColumnCount(int(titles.size()));
    table_->setHorizontalHeaderLabels(titles);
    table_->setRowCount(int(results_.size()));
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int column = 2; column < table_->columnCount(); ++column) header->setSectionResizeMode(column, QHeaderView::Fixed);
    if (renderedCompact_) {
        table_->setColumnWidth(2, 76);
    } else {
        table_->setColumnWidth(2, 110);
        table_->setColumnWidth(3, 90);
        table_->setColumnWidth(4, 80);
    }
    QFont digits = table_->font();
    digits.setStyleHint(QFont::Monospace);
    for (int row = 0; row < int(results_.size()); ++row) {
        const ReviewGroup& group = results_[size_t(row)];
        std::string role = roleOf(group.id);
        auto* original = new QTableWidgetItem(
            renderedCompact_ ? qtext(group.canonical + "\n" + identitylist::kindAndRole(group, role)) : qtext(group.canonical));
        original->setToolTip(qtext(reviewlist::joinedOriginalTexts(group)));
        original->setData(Qt::UserRole, qtext(group.id.lowercaseString()));
        table_->setItem(row, 0, original);
        table_->setItem(row, 1, new QTableWidgetItem(qtext(model_.outputCode(group))));
        auto* count = new QTableWidgetItem(qtext(identitylist::countCell(group)));
        count->setFont(digits);
        if (renderedCompact_) {
            table_->setItem(row, 2, count);
        } else {
            if (group.kind == core::PIIKind::name) {
                table_->setCellWidget(row, 2, rolePicker(group, table_));
            } else {
                auto* dash = new QTableWidgetItem(QStringLiteral("—"));
                dash->setForeground(palette().color(QPalette::PlaceholderText));
                table_->setItem(row, 2, dash);
            }
            table_->setItem(row, 3, count);
            table_->setItem(row, 4, new QTableWidgetItem(qtext(identitylist::kindLabel(group))));
        }
        if (selection_.contains(group.id)) table_->selectRow(row);
    }
    if (renderedCompact_) table_->resizeRowsToContents();
    renderingTable_ = false;
}

QWidget* IdentityListSheet::rolePicker(const ReviewGroup& group, QWidget* parent) {
    auto* picker = new QComboBox(parent);
    for (const std::string& role : core::identityrole::all())
        picker->addItem(role.empty() ? QStringLiteral("未指定") : qtext(role), qtext(role));
    picker->setCurrentIndex(std::max(0, picker->findData(qtext(roleOf(group.id)))));
    auto binding = model_.review().binding(group.id);
    picker->setEnabled(!(binding && binding->needsConfirmation));
    picker->setToolTip(qtext(identitylist::roleScopeNote(binding)));
    picker->setAccessibleName(QStringLiteral("角色"));
    connect(picker, &QComboBox::activated, this, [this, picker, group] {
        model_.setRole(utf8(picker->currentData().toString()), group);
    });
    return picker;
}

void IdentityListSheet::tableSelectionChanged() {
    if (renderingTable_) return;
    std::set<UUID> ids;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        if (size_t(index.row()) < results_.size()) ids.insert(results_[size_t(index.row())].id);
    if (ids == selection_) return;
    selection_ = ids;
    locationError_.reset();
    bool attention = identitylist::attention(attentionOnly_, pending_);
    detailGroup_ = identitylist::detailGroup(results_, selection_, attention);
    selectAll_->setEnabled(!results_.empty() && selection_.size() != results_.size());
    selectedCount_->setText(QStringLiteral("已選 %1／%2 項").arg(selection_.size()).arg(results_.size()));
    maskSelected_->setEnabled(!selection_.empty());
    keepSelected_->setEnabled(!selection_.empty());
    message_->setVisible(model_.error() || model_.previewError());
    renderDetail();
}

void IdentityListSheet::renderDetail() {
    clearLayout(detail_->layout());
    auto* layout = static_cast<QVBoxLayout*>(detail_->layout());
    if (!detailGroup_) {
        layout->addWidget(captionLabel(QStringLiteral("選取一項可查看出現位置。按住 Ctrl 或 Shift 可多選。"), detail_));
        return;
    }
    const ReviewGroup group = *detailGroup_;
    auto* divider = new QFrame(detail_);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* header = new QWidget(detail_);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(qtext(group.canonical + "的出現位置"), header);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(scaledFont(heading->font(), 1.0, true));
    headerLayout->addWidget(heading, 1);
    if (compact() && group.kind == core::PIIKind::name) headerLayout->addWidget(rolePicker(group, header));
    layout->addWidget(header);

    if (auto label = model_.review().pendingIdentityLabel(group.id)) {
        auto* row = new QWidget(detail_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(qtext(*label), row);
        text->setStyleSheet(QStringLiteral("color: orange;"));
        rowLayout->addWidget(text);
        if (model_.review().projectID) {
            auto* assign = new QPushButton(QStringLiteral("指定案件人物…"), row);
            assign->setAutoDefault(false);
            connect(assign, &QPushButton::clicked, this, [this, group] { startAssignment(group); });
            rowLayout->addWidget(assign);
        }
        rowLayout->addStretch();
        layout->addWidget(row);
    }
    if (group.kind == core::PIIKind::name)
        layout->addWidget(captionLabel(qtext(identitylist::roleScopeNote(model_.review().binding(group.id))), detail_));

    auto* scroll = new QScrollArea(detail_);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(std::min(135, int(height() * 0.18)));
    auto* rows = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setSpacing(8);
    for (const core::Mask& mask : group.occurrences) rowsLayout->addWidget(occurrenceRow(mask, rows));
    rowsLayout->addStretch();
    scroll->setWidget(rows);
    layout->addWidget(scroll);
}

QWidget* IdentityListSheet::occurrenceRow(const core::Mask& mask, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const core::Mask* current = model_.review().findMask(mask.id);
    bool enabled = current && current->enabled;
    auto* box = new QCheckBox(enabled ? QStringLiteral("遮蔽") : QStringLiteral("保留"), row);
    box->setChecked(enabled);
    UUID id = mask.id;
    connect(box, &QCheckBox::clicked, this, [this, id](bool on) { model_.setMask(id, on); });
    layout->addWidget(box);

    QString location = QStringLiteral("文字位置");
    if (const auto& document = model_.document())
        for (const core::DocumentUnit& unit : document->units)
            if (unit.id == mask.page) {
                location = qtext(unit.location);
                break;
            }
    auto* place = new QLabel(location, row);
    place->setTextFormat(Qt::PlainText);
    place->setWordWrap(true);
    layout->addWidget(place, 1);
    auto* reveal = new QPushButton(QStringLiteral("在文件查看"), row);
    reveal->setAutoDefault(false);
    connect(reveal, &QPushButton::clicked, this, [this, id] {
        try {
            model_.reveal(id);
        } catch (const std::exception& failure) {
            locationError_ = failure.what();
            render();
            return;
        }
        accept();
    });
    layout->addWidget(reveal);
    return row;
}

void IdentityListSheet::startAssignment(const ReviewGroup& group) {
    std::optional<PersonAssignment> prepared;
    try {
        prepared = model_.prepareAssignment(group);
    } catch (const std::exception& failure) {
        locationError_ = failure.what();
        render();
        return;
    }
    PersonAssignment record = *prepared;
    assignmentSheet_ = new IdentityAssignmentSheet(
        record, [this, record](const std::optional<UUID>& identity) { model_.applyAssignment(identity, record); }, this);
    connect(assignmentSheet_, &QDialog::finished, this, [this] {
        assignmentSheet_->deleteLater();
        assignmentSheet_ = nullptr;
    });
    assignmentSheet_->open();
}

}  // namespace velvane::app
