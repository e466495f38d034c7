#include "Velvane/shell/VelvaneApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>

#include "Velvane/main-window/ContentView.h"
#include "Velvane/restore/RestoreTools.h"
#include "Velvane/review/ReviewTools.h"
#include "Velvane/shell/ProgramEntry.h"
#include "Velvane/shell/QtTranslations.h"
#include "Velvane/shell/QuitController.h"
#include "Velvane/shell/ShellWindows.h"
#include "Velvane/shell/SupportCommands.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "Velvane/windows/SharedShutdown.h"
#include "Velvane/windows/ToolRegistry.h"
#include "Velvane/windows/WindowCoordinator.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

namespace {

std::optional<std::filesystem::path> openPanel(const std::vector<std::string>& extensions) {
    QString chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), "開啟文件", openPanelFolder(),
                                                  openPanelFilter(extensions));
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

}  // namespace

QString openPanelFilter(const std::vector<std::string>& extensions) {
    // Linux file names are case-sensitive: "SCAN.PDF" must be listed like "scan.pdf".
    QStringList patterns;
    for (const auto& extension : extensions) {
        QString lower = QString::fromStdString(extension).toLower();
        patterns << "*." + lower << "*." + lower.toUpper();
    }
    return "可開啟的文件 (" + patterns.join(' ') + ")";
}

QString openPanelFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

MainWindow::MainWindow(AppModelAdapter& adapter, QuitController& quit) : quit_(quit) {
    setWindowTitle(QString::fromStdString(core::Branding::windowTitle()));
    content_ = new ContentView(adapter);
    setCentralWidget(content_);
    installMenus(*menuBar(), adapter, quit,
                 FileCommands{[&adapter] { adapter.model().chooseDocument(); },
                              [] { WindowCoordinator::shared().openWindow("batch"); }});
    // The page area keeps its 1000 × 700; the menu bar, which sits inside the window here, comes on top.
    setMinimumSize(1000, 700 + menuBar()->sizeHint().height());
    resize(1180, 820);
}

std::filesystem::path MainWindow::stateFile() { return core::AppPaths::dataRoot() / "window-state.ini"; }

bool MainWindow::wasMaximized() {
    QSettings state(QString::fromStdString(stateFile().string()), QSettings::IniFormat);
    return state.value("mainWindow/maximized", false).toBool();
}

void MainWindow::showAsLastTime() {
    if (wasMaximized())
        showMaximized();
    else
        show();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isVisible()) return;
    // Remembered at once, so a crash or a forced quit keeps it too.
    QSettings state(QString::fromStdString(stateFile().string()), QSettings::IniFormat);
    state.setValue("mainWindow/maximized", isMaximized());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the last window quits: the quit handler decides, the window stays meanwhile.
    event->ignore();
    quit_.requestQuit();
}

VelvaneApp::VelvaneApp(app::SessionServices services) {
    services.mainActor = std::shared_ptr<core::MainActorExecutor>(&QtMainActorExecutor::shared(), [](auto*) {});
    if (!services.openPanel) services.openPanel = openPanel;
    if (!services.opensTextDocuments)
        services.opensTextDocuments = [] { return ToolRegistry::shared().available("textSource"); };
    quit_ = std::make_unique<QuitController>(sharedPendingWork());
    auto model = std::make_shared<app::AppModel>(nullptr, nullptr, std::move(services));
    adapter_ = std::make_unique<AppModelAdapter>(model);
    WindowCoordinator::shared().setSession(adapter_.get());
    registerShellWindows(ToolRegistry::shared(), *adapter_);
    app::registerReviewTools(ToolRegistry::shared(), [](SessionHandle* session) {
        auto* adapter = dynamic_cast<AppModelAdapter*>(session);
        return adapter ? adapter->shared() : nullptr;
    });
    registerRestoreTools(ToolRegistry::shared(), [](SessionHandle* session) {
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
    installQtTranslations(application);
    QApplication::setQuitOnLastWindowClosed(false);
    auto lease = takeInstallLease(core::installsafety::runtimeFolder());
    if (!lease) return 1;
    VelvaneApp app;
    app.window().showAsLastTime();
    app.window().raise();
    app.window().activateWindow();
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    app.openFiles(files);
    return application.exec();
}

}  // namespace velvane::desktop
