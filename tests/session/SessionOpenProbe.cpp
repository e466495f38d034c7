// Not a test: opens one file in a headless session on a private data folder and waits for its
// saved work and its first page preview. Exit 0 when the page shows, 1 with the message on
// standard error when the session refuses or the preview fails. For the corpus run.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "Velvane/session/AppModel.h"
#include "Velvane/session/QueuedMainActor.h"

using namespace velvane;

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    char pattern[] = "/tmp/session-probe-XXXXXX";
    if (!::mkdtemp(pattern)) return 70;
    ::setenv("VELVANE_DATA_DIR", pattern, 1);
    int status = 1;
    {
        auto actor = std::make_shared<app::QueuedMainActor>();
        auto background = app::BackgroundWork::make();
        app::SessionServices services;
        services.mainActor = actor;
        services.background = background;
        auto model = std::make_shared<app::AppModel>(std::make_shared<core::PagePreviewRenderer>(), nullptr, services);
        model->open(app::OpenRequest(std::filesystem::absolute(argv[1])));
        actor->runUntil([&] { return !model->busy(); });
        actor->advance(std::chrono::milliseconds(app::AppModel::previewPauseMilliseconds));
        actor->runUntil([&] { return !model->previewLoading(); });
        if (model->error()) {
            std::fprintf(stderr, "%s\n", model->error()->c_str());
        } else if (model->previewError()) {
            std::fprintf(stderr, "%s\n", model->previewError()->c_str());
        } else if (model->previewIsCurrent()) {
            std::printf("%lld pages; %s\n", (long long)model->pageCount(), model->status().c_str());
            status = 0;
        }
        model.reset();
        background->waitIdle();
    }
    std::filesystem::remove_all(pattern);
    return status;
}
