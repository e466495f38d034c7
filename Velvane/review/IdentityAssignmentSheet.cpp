#include "Velvane/review/IdentityAssignmentSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Velvane/review/rules/SheetEntries.h"

namespace velvane::app {

namespace {
const QString separateTag = QStringLiteral("separate");
}

IdentityAssignmentSheet::IdentityAssignmentSheet(PersonAssignment options, Apply apply, QWidget* parent)
    : SheetDialog(parent), options_(std::move(options)), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("指定案件人物"));
    setMinimumWidth(360);
    resize(460, sizeHint().height());
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(20, 20, 20, 20);

    layout->addWidget(titleLabel(QStringLiteral("指定案件人物"), this));
    auto* subtitle = new QLabel(qtext(sheetentries::assignmentSubtitle(options_.project, options_.original)), this);
    subtitle->setTextFormat(Qt::PlainText);
    layout->addWidget(subtitle);

    picker_ = labelledPicker(QStringLiteral("對應人物"), this, layout);
    picker_->addItem(QStringLiteral("請選擇"), QString());
    for (const auto& entry : sheetentries::assignmentChoices(options_.project))
        picker_->addItem(qtext(entry.text), qtext(entry.id.lowercaseString()));
    picker_->addItem(QStringLiteral("另列為不同人物"), separateTag);

    error_ = new QLabel(this);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->hide();
    layout->addWidget(error_);

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    applyButton_ = new QPushButton(QStringLiteral("套用人物對應"), this);
    layout->addLayout(buttonRow({cancel, applyButton_}));
    applyButton_->setDefault(true);

    connect(cancel, &QPushButton::clicked, this, &SheetDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, &IdentityAssignmentSheet::press);
    connect(picker_, &QComboBox::currentIndexChanged, this, &IdentityAssignmentSheet::choiceChanged);
    choiceChanged();
}

void IdentityAssignmentSheet::choiceChanged() { applyButton_->setEnabled(picker_->currentIndex() > 0); }

void IdentityAssignmentSheet::press() {
    if (picker_->currentIndex() <= 0 || saving()) return;
    QString tag = picker_->currentData().toString();
    std::optional<core::UUID> identity;
    if (tag != separateTag) identity = core::UUID::parse(utf8(tag));
    setSaving(true);
    // Runs after this event, so the disabled sheet is drawn and a second press finds it saving.
    QTimer::singleShot(0, this, [this, identity] { finish(identity); });
}

void IdentityAssignmentSheet::finish(const std::optional<core::UUID>& identity) {
    try {
        apply_(identity);
    } catch (const std::exception& failure) {
        error_->setText(qtext(failure.what()));
        error_->show();
        setSaving(false);
        choiceChanged();
        return;
    }
    setSaving(false);
    accept();
}

}  // namespace velvane::app
