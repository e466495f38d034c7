#include "tests/desktop/support/MainWindowFixture.h"

#include <QDropEvent>
#include <fstream>

#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/SettingsStore.h"

namespace velvane::testsupport {

MainWindowWorld::MainWindowWorld(core::EnvironmentReport machine, std::shared_ptr<app::VaultReviewSession> vault) {
    std::filesystem::remove_all(core::AppPaths::dataRoot());
    std::filesystem::create_directories(core::AppPaths::dataRoot());
    probe = std::make_unique<MachineProbe>(machine);
    core::AppSettings settings;
    settings.mode = core::AuditMode::rules;
    core::SettingsStore().save(settings);
    app::SessionServices services;
    services.mainActor = std::shared_ptr<core::MainActorExecutor>(&desktop::QtMainActorExecutor::shared(), [](auto*) {});
    services.batchIntake = batch;
    services.openPanel = [](const std::vector<std::string>&) { return std::nullopt; };
    auto model = std::make_shared<app::AppModel>(nullptr, std::move(vault), std::move(services));
    adapter = std::make_unique<desktop::AppModelAdapter>(model);
    view = std::make_unique<desktop::ContentView>(*adapter);
    view->resize(1180, 820);
    view->show();
    QTest::qWaitForWindowExposed(view.get());
}

MainWindowWorld::~MainWindowWorld() {
    if (view) {
        view->model().cancelTask();
        waitUntil([this] { return !view->model().busy(); }, 60000);
    }
    view.reset();
    adapter.reset();
}

std::filesystem::path MainWindowWorld::twoPagePDF(const std::string& name) {
    std::filesystem::path file = folder / name;
    std::ofstream(file, std::ios::binary) << pagetest::cairoTextPDF(
        {{{72, 100, "王小明的身分證字號是A123456789，電話0912-345-678。"}},
         {{72, 100, "第二頁：聯絡人林大華，電話0933-111-222。"}}});
    return file;
}

bool MainWindowWorld::previewShown() {
    return waitUntil([this] { return !model().busy() && model().previewImage() && model().previewIsCurrent(); }, 60000);
}

bool MainWindowWorld::openAndShow(const std::filesystem::path& file) {
    app::OpenRequest request;
    request.url = file;
    model().open(std::move(request));
    return previewShown();
}

bool MainWindowWorld::dropFiles(const std::vector<std::filesystem::path>& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    data.setUrls(urls);
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    return drop.isAccepted();
}

}  // namespace velvane::testsupport
