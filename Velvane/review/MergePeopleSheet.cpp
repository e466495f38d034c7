#include "Velvane/review/MergePeopleSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Velvane/review/rules/SheetEntries.h"

namespace velvane::app {

MergePeopleSheet::MergePeopleSheet(Groups groups, core::ReviewGroup source, Merge merge, QWidget* parent)
    : SheetDialog(parent), groups_(std::move(groups)), source_(std::move(source)), merge_(std::move(merge)) {
    setWindowTitle(QStringLiteral("合併為同一人"));
    setFixedWidth(500);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(24, 24, 24, 24);

    layout->addWidget(titleLabel(QStringLiteral("合併為同一人"), this, 1.3));
    auto* sentence = new QLabel(qtext(sheetentries::mergeSentence(source_)), this);
    sentence->setTextFormat(Qt::PlainText);
    sentence->setWordWrap(true);
    layout->addWidget(sentence);

    picker_ = labelledPicker(QStringLiteral("目標人物"), this, layout);

    layout->addWidget(captionLabel(QStringLiteral("只有你確認兩者是同一人時才合併。若誤合併，可展開個別位置，"
                                                  "再選「此處另列為不同人物」。"),
                                   this));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    confirm_ = new QPushButton(QStringLiteral("確認合併"), this);
    layout->addLayout(buttonRow({cancel, confirm_}));

    connect(cancel, &QPushButton::clicked, this, &SheetDialog::reject);
    connect(picker_, &QComboBox::currentIndexChanged, this, [this] {
        auto id = core::UUID::parse(utf8(picker_->currentData().toString()));
        target_ = id;
        confirm_->setEnabled(target_.has_value());
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (!target_) return;
        merge_(source_, *target_);
        accept();
    });
    refresh();
}

void MergePeopleSheet::refresh() {
    QSignalBlocker block(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("請選擇人物"), QString());
    int selected = 0;
    for (const auto& entry : sheetentries::mergeTargets(groups_(), source_)) {
        picker_->addItem(qtext(entry.text), qtext(entry.id.lowercaseString()));
        if (target_ == entry.id) selected = picker_->count() - 1;
    }
    picker_->setCurrentIndex(selected);
    if (selected == 0) target_.reset();
    confirm_->setEnabled(target_.has_value());
}

void MergePeopleSheet::showEvent(QShowEvent* event) {
    refresh();
    SheetDialog::showEvent(event);
}

}  // namespace velvane::app
