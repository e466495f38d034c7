#include "Velvane/review/ReviewWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "VelvaneCore/foundation/PIIKind.h"

namespace velvane::app {

QString qtext(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

QFont scaledFont(QFont font, double factor, bool bold) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* captionLabel(const QString& text, QWidget* parent, double scale) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaledFont(label->font(), scale));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* coloredLabel(const QString& text, QWidget* parent, const char* color, double scale) {
    auto* label = captionLabel(text, parent, scale);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    return label;
}

QLabel* titleLabel(const QString& text, QWidget* parent, double scale) {
    auto* label = new QLabel(text, parent);
    label->setFont(scaledFont(label->font(), scale, true));
    return label;
}

QComboBox* labelledPicker(const QString& label, QWidget* parent, QLayout* layout, bool stretch) {
    auto* row = new QWidget(parent);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new QLabel(label, row));
    auto* picker = new QComboBox(row);
    rowLayout->addWidget(picker, stretch ? 1 : 0);
    if (!stretch) rowLayout->addStretch();
    layout->addWidget(row);
    return picker;
}

void fillKindPicker(QComboBox* picker, const QString& manualLabel) {
    picker->addItem(QStringLiteral("全部類別"), QStringLiteral("all"));
    for (core::PIIKind kind : core::piikind::allCases)
        picker->addItem(qtext(core::piikind::displayName(kind)), qtext(core::piikind::rawValue(kind)));
    picker->addItem(manualLabel, QStringLiteral("manual"));
}

QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    return row;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace velvane::app
