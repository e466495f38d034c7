#pragma once
// A session model on a private data folder, driven by a queued main actor whose clock only the
// test moves.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Velvane/session/AppModel.h"
#include "Velvane/session/QueuedMainActor.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "tests/support/TestFolder.h"

namespace velvane::app::testing {

// A machine that meets the minimum, whatever runs the test.
inline core::EnvironmentReport supportedMachine() {
    core::CPUFacts cpu{"x86_64", "test", true, true};
    return core::EnvironmentReport(16ull << 30, false, false, true, cpu);
}

class SessionWorld {
public:
    SessionWorld() {
        data = folder.path() / "data";
        std::filesystem::create_directories(data);
        ::setenv("VELVANE_DATA_DIR", data.c_str(), 1);
        ::unsetenv("VELVANE_SHARED_DATA_DIR");
        core::EnvironmentReport::setProbe([] { return supportedMachine(); });
        actor = std::make_shared<QueuedMainActor>();
        background = BackgroundWork::make();
    }
    ~SessionWorld() {
        background->waitIdle();
        actor->runPending();
        core::EnvironmentReport::setProbe({});
    }

    SessionServices services() const {
        SessionServices s;
        s.mainActor = actor;
        s.background = background;
        return s;
    }
    std::shared_ptr<AppModel> model(SessionServices s) const {
        if (!s.mainActor) s.mainActor = actor;
        if (!s.background) s.background = background;
        return std::make_shared<AppModel>(renderer, nullptr, std::move(s));
    }
    std::shared_ptr<AppModel> model() const { return model(services()); }
    // Runs the main actor until the model is no longer busy.
    bool settle(const AppModel& model, std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) const {
        return actor->runUntil([&] { return !model.busy(); }, limit);
    }

    testsupport::TemporaryFolder folder;
    std::filesystem::path data;
    std::shared_ptr<QueuedMainActor> actor;
    std::shared_ptr<BackgroundWork> background;
    std::shared_ptr<core::PagePreviewRenderer> renderer = std::make_shared<core::PagePreviewRenderer>();
};

}  // namespace velvane::app::testing
