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

    auto* title = new QLabel(QStringLiteral("指定案件人物"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    auto* subtitle = new QLabel(qtext(sheetentries::assignmentSubtitle(options_.project, options_.original)), this);
    subtitle->setTextFormat(Qt::PlainText);
    layout->addWidget(subtitle);

    auto* pickerRow = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->addWidget(new QLabel(QStringLiteral("對應人物"), pickerRow));
    picker_ = new QComboBox(pickerRow);
    picker_->addItem(QStringLiteral("請選擇"), QString());
    for (const auto& entry : sheetentries::assignmentChoices(options_.project))
        picker_->addItem(qtext(entry.text), qtext(entry.id.lowercaseString()));
    picker_->addItem(QStringLiteral("另列為不同人物"), separateTag);
    pickerLayout->addWidget(picker_, 1);
    layout->addWidget(pickerRow);

    error_ = new QLabel(this);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->hide();
    layout->addWidget(error_);

    auto* buttons = new QWidget(this);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), buttons);
    cancel->setAutoDefault(false);
    applyButton_ = new QPushButton(QStringLiteral("套用人物對應"), buttons);
    applyButton_->setDefault(true);
    buttonLayout->addWidget(cancel);
    buttonLayout->addWidget(applyButton_);
    layout->addWidget(buttons);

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
