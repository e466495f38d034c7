#pragma once
// "加入檔案到佇列…": a click opens the work-list window; files dropped on it go to the work list
// with the window's case proposed, and the work-list window opens either way.
#include <QPushButton>
#include <functional>

namespace velvane::desktop {

class ContentView;

class AddFilesToQueueButton : public QPushButton {
    Q_OBJECT
public:
    explicit AddFilesToQueueButton(ContentView& view, QWidget* parent = nullptr);
    bool targeted() const { return targeted_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ContentView& view_;
    bool targeted_ = false;
};

}  // namespace velvane::desktop
