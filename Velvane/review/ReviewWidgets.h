#pragma once
// The shared look of the review views: fonts by role, secondary captions, titles, button rows,
// and emptying a layout that is rebuilt on every update.
#include <QFont>
#include <QString>

#include <initializer_list>
#include <string>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace velvane::app {

QString qtext(const std::string& utf8);
std::string utf8(const QString& text);

QFont scaledFont(QFont font, double factor, bool bold = false);
// Plain, wrapping text in the secondary style.
QLabel* captionLabel(const QString& text, QWidget* parent, double scale = 0.85);
QLabel* coloredLabel(const QString& text, QWidget* parent, const char* color, double scale = 0.85);
QLabel* titleLabel(const QString& text, QWidget* parent, double scale = 1.0);
// A labelled picker on a row of its own, added to the layout.
QComboBox* labelledPicker(const QString& label, QWidget* parent, QLayout* layout, bool stretch = true);
// "全部類別", every kind by its display name, then the entry of groups without a kind; the data of
// each entry is its category key.
void fillKindPicker(QComboBox* picker, const QString& manualLabel);
// Flexible space, then the buttons; none of them reacts to Return.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons);
// Takes every widget out of view at once; deletes them later, as a row's own signal may be running.
void clearLayout(QLayout* layout);

}  // namespace velvane::app
