#pragma once
// The session model's shared machinery: starting and ending long operations, and running a step
// on a worker thread with its result applied on the main actor while the model still exists.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Velvane/session/AppModel.h"

namespace velvane::app {

using core::Unit;

struct AppModel::Impl {
    std::optional<core::MainActorExecutor::TimerID> previewTimer;
    double exportProgressGuard = 0;

    std::vector<std::function<void()>> afterCheckpointReset;

    static void refreshPendingPersons(AppModel& model);
    static core::SavedDocumentReview reviewSnapshot(const AppModel& model);
    // Starts discarding the analysis service's checkpoint; an analysis waits for it.
    void resetCheckpoint(AppModel& model);
    void whenCheckpointReset(AppModel& model, std::function<void()> next);
    void lookUpOfficeCopy(AppModel& model, OpenRequest request);
    void loadSavedWork(AppModel& model, const TaskHandle& task, std::optional<CaseSearchHit> focus,
                       std::filesystem::path url, std::optional<WorkspacePageTarget> pageTarget,
                       std::function<void()> completion);
    void runAnalysis(AppModel& model, const TaskHandle& task, SessionAnalysis::Request request,
                     const core::AppSettings& runSettings, const std::optional<std::string>& expected, double start);
    void completeAnalysis(AppModel& model, const ai::AnalysisResult& result,
                          const std::shared_ptr<core::DocumentWorkLease>& lease, const core::AppSettings& runSettings,
                          double start);
    void beginSupplementary(AppModel& model, const core::AppSettings& runSettings,
                            const std::optional<std::string>& range, bool force);
    template <typename Reading>
    void takeSavedWork(AppModel& model, const Reading& reading, const std::optional<CaseSearchHit>& focus,
                       const std::filesystem::path& url, const std::optional<WorkspacePageTarget>& pageTarget);
    bool stepHistory(AppModel& model, bool forward);
    void finishHistoryStep(AppModel& model, const core::MaskHistoryEntry& entry, const std::string& verb);

    // Marks the model busy with a progress text and a new task, stopping the one before.
    static TaskHandle begin(AppModel& model, const std::string& statusText) {
        model.publish(model.busyChanged, model.busy_, true);
        model.publish(model.statusChanged, model.status_, statusText);
        model.publish(model.progressChanged, model.progress_, 0.0);
        model.task_ = std::make_shared<SessionTask>();
        return model.task_;
    }
    // The common ending: not busy, no task. Only the task that began it may end it.
    static void end(AppModel& model, const TaskHandle& task) {
        if (model.task_ != task) return;
        model.publish(model.busyChanged, model.busy_, false);
        model.task_.reset();
    }
    static std::string message(const std::exception_ptr& error);
    static bool isCancellation(const std::exception_ptr& error);

    // Runs `work` on a worker thread; `done` runs on the main actor with its outcome, unless the
    // model is gone by then.
    template <typename Work, typename Done>
    static void offMain(AppModel& model, Work work, Done done) {
        std::weak_ptr<AppModel> weak = model.weak_from_this();
        core::runDetached(*model.services_.background, model.services_.mainActor, weak, std::move(work),
                          [weak, done = std::move(done)](Outcome<core::DetachedValue<Work>> outcome) mutable {
                              if (auto model = weak.lock()) done(*model, std::move(outcome));
                          });
    }

    // A callback for reports from worker threads: each report becomes one main-actor task that
    // holds the model weakly.
    template <typename Apply>
    static auto reporter(AppModel& model, Apply apply) {
        std::weak_ptr<AppModel> weak = model.weak_from_this();
        auto actor = model.services_.mainActor;
        return [weak, actor, apply](auto... values) {
            actor->post([weak, apply, values...] {
                if (auto model = weak.lock()) apply(*model, values...);
            });
        };
    }
};

}  // namespace velvane::app
