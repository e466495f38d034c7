#pragma once
// The application: install lease, the one session, the main window, the side windows and quitting.
#include <QMainWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "Velvane/main-window/AppModelAdapter.h"
#include "Velvane/session/SessionServices.h"
#include "VelvaneCore/updates/InstallLease.h"

namespace velvane::desktop {

class ContentView;
class QuitController;

// The main window: "Ostrell｜離線個資遮蔽軟體", opens at 1180 × 820, never smaller than 1000 × 700.
// Closing it asks to quit like Ctrl+Q does.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModelAdapter& adapter, QuitController& quit);
    ContentView& content() const { return *content_; }
    // Shows the window maximised when it was maximised when last seen.
    void showAsLastTime();
    static bool wasMaximized();
    static std::filesystem::path stateFile();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QuitController& quit_;
    ContentView* content_ = nullptr;
};

// What the application holds for the whole process.
class VelvaneApp {
public:
    // services may replace the session's real ones (tests); the main actor is the GUI thread's.
    explicit VelvaneApp(app::SessionServices services = {});
    ~VelvaneApp();

    app::AppModel& model() const { return adapter_->model(); }
    AppModelAdapter& adapter() const { return *adapter_; }
    MainWindow& window() const { return *window_; }
    QuitController& quit() const { return *quit_; }
    // Files handed over with the program's arguments, as the system's open-file events would.
    void openFiles(const std::vector<std::filesystem::path>& files);

private:
    std::unique_ptr<QuitController> quit_;
    std::unique_ptr<AppModelAdapter> adapter_;
    std::unique_ptr<MainWindow> window_;
};

// The open panel's filter for the extensions the session opens, in both letter cases.
QString openPanelFilter(const std::vector<std::string>& extensions);
// Where the open panel starts: the user's documents folder, else the home folder.
QString openPanelFolder();

// Runs the application mode; the exit status.
int startApplication(int argc, char** argv);

}  // namespace velvane::desktop
