#pragma once
// The work-recovery window: the state of interrupted new-document saves and the way to finish them.
#include <QWidget>
#include <functional>
#include <memory>

#include "Velvane/shell/InitializationRecoveryModel.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velvane::desktop {
class WrappingScrollArea;
}

namespace velvane::desktop {

class InitializationRecoveryView : public QWidget {
    Q_OBJECT
public:
    // appBusy: whether the main window's session is busy or its text work is.
    InitializationRecoveryView(std::unique_ptr<InitializationRecoveryModel> model, std::function<bool()> appBusy,
                               QWidget* parent = nullptr);
    InitializationRecoveryModel& model() { return *model_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<InitializationRecoveryModel> model_;
    std::function<bool()> appBusy_;
    bool checkedOnShow_ = false;
    WrappingScrollArea* scroller_ = nullptr;
    QLabel* message_ = nullptr;
    QVBoxLayout* files_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* busyNote_ = nullptr;
    QProgressBar* working_ = nullptr;
    QPushButton* showRecords_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* recover_ = nullptr;
};

}  // namespace velvane::desktop
