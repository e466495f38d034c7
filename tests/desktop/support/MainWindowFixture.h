#pragma once
// A main window over a real session model on the GUI thread, with a fake batch intake and a fake
// open panel, on the process's data folder (emptied per test) and a machine set by probe.
#include <QMimeData>
#include <memory>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/PagePane.h"

namespace velvane::testsupport {

class FakeBatchIntake : public app::BatchIntake {
public:
    bool running() const override { return isRunning; }
    std::optional<std::string> error() const override { return refusal; }
    bool accept(const std::vector<std::filesystem::path>& urls, const std::optional<core::UUID>& project) override {
        received.push_back(urls);
        proposed = project;
        return !refusal;
    }
    bool isRunning = false;
    std::optional<std::string> refusal;
    std::vector<std::vector<std::filesystem::path>> received;
    std::optional<core::UUID> proposed;
};

// A vault review session that accepts its one document.
class FakeVaultSession : public app::VaultReviewSession {
public:
    explicit FakeVaultSession(std::filesystem::path source) : source_(std::move(source)) {}
    std::filesystem::path source() const override { return source_; }
    std::string fingerprint() const override { return std::string(64, 'a'); }
    app::UUID project() const override { return app::UUID::random(); }
    void checkOriginal(const std::filesystem::path&) const override {}
    void checkWorkingCopy(const std::filesystem::path&, const std::string&) const override {}
    std::filesystem::path registerEditedCopy(const app::PDFContentExport& copy) override { return copy.output; }

private:
    std::filesystem::path source_;
};

struct MainWindowWorld {
    explicit MainWindowWorld(core::EnvironmentReport machine = testsupport::machine(16),
                             std::shared_ptr<app::VaultReviewSession> vault = nullptr);
    ~MainWindowWorld();

    app::AppModel& model() const { return adapter->model(); }
    // A two-page PDF with a text layer, drawn by Cairo.
    std::filesystem::path twoPagePDF(const std::string& name = "sample.pdf");
    // Opens the file through the model and waits until the first page is shown.
    bool openAndShow(const std::filesystem::path& file);
    bool previewShown();
    // A real drag enter and drop of the files on the window.
    bool dropFiles(const std::vector<std::filesystem::path>& files);

    TemporaryFolder folder;
    std::unique_ptr<MachineProbe> probe;
    std::shared_ptr<FakeBatchIntake> batch = std::make_shared<FakeBatchIntake>();
    std::unique_ptr<desktop::AppModelAdapter> adapter;
    std::unique_ptr<desktop::ContentView> view;
};

}  // namespace velvane::testsupport
