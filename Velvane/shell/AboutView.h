#pragma once
// The About window: logo, name and version over a page switch between the publisher's page and
// the licence notices.
#include <QWidget>

class QStackedWidget;
class QButtonGroup;

namespace velvane::desktop {

class AboutView : public QWidget {
    Q_OBJECT
public:
    explicit AboutView(QWidget* parent = nullptr);
    int tab() const { return tab_; }
    // 0 shows the about page; any other value the notices.
    void setTab(int tab);

private:
    int tab_ = 0;
    QStackedWidget* pages_ = nullptr;
    QButtonGroup* switcher_ = nullptr;
};

}  // namespace velvane::desktop
