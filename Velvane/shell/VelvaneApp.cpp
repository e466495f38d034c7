#include "Velvane/shell/VelvaneApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFont>
#include <QMenuBar>

#include "Velvane/main-window/ContentView.h"
#include "Velvane/review/ReviewTools.h"
#include "Velvane/shell/ProgramEntry.h"
#include "Velvane/shell/QuitController.h"
#include "Velvane/shell/ShellWindows.h"
#include "Velvane/shell/SupportCommands.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "Velvane/windows/SharedShutdown.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

namespace {

std::optional<std::filesystem::path> openPanel(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const auto& extension : extensions) patterns << "*." + QString::fromStdString(extension);
    QString chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), "開啟文件", QString(),
                                                  "文件 (" + patterns.join(' ') + ")");
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

}  // namespace

MainWindow::MainWindow(AppModelAdapter& adapter, QuitController& quit) : quit_(quit) {
    setWindowTitle(QString::fromStdString(core::Branding::windowTitle()));
    content_ = new ContentView(adapter);
    setCentralWidget(content_);
    installMenus(*menuBar(), adapter, quit,
                 FileCommands{[&adapter] { adapter.model().chooseDocument(); },
                              [] { WindowCoordinator::shared().openWindow("batch"); }});
    setMinimumSize(1000, 700);
    resize(1180, 820);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the last window quits: the quit handler decides, the window stays meanwhile.
    event->ignore();
    quit_.requestQuit();
}

VelvaneApp::VelvaneApp(app::SessionServices services) {
    services.mainActor = std::shared_ptr<core::MainActorExecutor>(&QtMainActorExecutor::shared(), [](auto*) {});
    if (!services.openPanel) services.openPanel = openPanel;
    quit_ = std::make_unique<QuitController>(sharedPendingWork());
    auto model = std::make_shared<app::AppModel>(nullptr, nullptr, std::move(services));
    adapter_ = std::make_unique<AppModelAdapter>(model);
    WindowCoordinator::shared().setSession(adapter_.get());
    registerShellWindows(ToolRegistry::shared(), *adapter_);
    app::registerReviewTools(ToolRegistry::shared(), [](SessionHandle* session) {
        auto* adapter = dynamic_cast<AppModelAdapter*>(session);
        return adapter ? adapter->shared() : nullptr;
    });
    window_ = std::make_unique<MainWindow>(*adapter_, *quit_);
    quit_->setMainWindow(window_.get());
}

VelvaneApp::~VelvaneApp() = default;

void VelvaneApp::openFiles(const std::vector<std::filesystem::path>& files) {
    // Like the system's open events: each file is handed to the session, which drops it while busy.
    for (const auto& file : files) {
        app::OpenRequest request;
        request.url = std::filesystem::absolute(file);
        model().open(std::move(request));
    }
}

int startApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setFont(QFont("Noto Sans CJK TC"));
    QApplication::setQuitOnLastWindowClosed(false);
    auto lease = takeInstallLease(core::installsafety::runtimeFolder());
    if (!lease) return 1;
    VelvaneApp app;
    app.window().show();
    app.window().raise();
    app.window().activateWindow();
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    app.openFiles(files);
    return application.exec();
}

}  // namespace velvane::desktop
