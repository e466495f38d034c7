#pragma once
// The fixture of the road tests (headless session and desktop panel): a road folder on real
// stores under the build folder (VELVANE_BUILD_DIR), kept after the test for inspection.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "VelvaneCore/foundation/SettingsStore.h"
#include "tests/session/SessionTestSupport.h"

namespace velvane::app::testing {

// A road folder on real stores, kept under build/test-artifacts/<name> for inspection: data/ as
// the data folder with rules-mode settings, the given PDF as sample.pdf, and the main actor and
// workers the models run on.
class RoadFolder {
public:
    void prepare(const std::string& name, const std::string& samplePDF) {
        root = std::filesystem::path(VELVANE_BUILD_DIR) / "test-artifacts" / name;
        std::filesystem::remove_all(root);
        data = root / "data";
        std::filesystem::create_directories(data);
        ::setenv("VELVANE_DATA_DIR", data.c_str(), 1);
        ::unsetenv("VELVANE_SHARED_DATA_DIR");
        core::EnvironmentReport::setProbe([] { return supportedMachine(); });
        core::AppSettings settings;
        settings.mode = core::AuditMode::rules;
        core::SettingsStore().save(settings);
        sample = root / "sample.pdf";
        std::ofstream(sample, std::ios::binary) << samplePDF;
    }
    // Waits for the workers and runs what they posted; safe to call more than once.
    void finish() {
        background->waitIdle();
        actor->runPending();
        core::EnvironmentReport::setProbe({});
    }
    ~RoadFolder() { finish(); }

    std::filesystem::path root, data, sample;
    std::shared_ptr<QueuedMainActor> actor = std::make_shared<QueuedMainActor>();
    std::shared_ptr<BackgroundWork> background = BackgroundWork::make();
};

}  // namespace velvane::app::testing
