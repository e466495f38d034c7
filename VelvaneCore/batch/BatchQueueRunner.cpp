#include "VelvaneCore/batch/BatchQueueRunner.h"

#include <cmath>
#include <system_error>

#include "VelvaneCore/batch/BatchReport.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core::BatchQueueRunner {

namespace {

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// The running item of exactly this attempt, or the stale-reply refusal.
BatchItem& runningAttempt(BatchSnapshot& snapshot, const BatchItem& claimed) {
    BatchItem* item = snapshot.find(claimed.id);
    if (!item || item->state != BatchState::running || item->attempt != claimed.attempt)
        throw RedactError(staleReplyMessage);
    return *item;
}

struct Target {
    BatchState state;
    std::string message;
    std::optional<std::string> output;
    std::optional<std::string> exportError;
    bool stops = false;
};

Target targetForError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        return {BatchState::paused, pausedMessage, std::nullopt, std::nullopt, true};
    } catch (const BatchPause&) {
        return {BatchState::paused, pausedMessage, std::nullopt, std::nullopt, true};
    } catch (const BatchSourceFailure& failure) {
        return {BatchState::failed,
                failure.kind == BatchSourceFailure::Kind::unavailable ? "原檔遺失或無法讀取，請重新指定檔案後重試"
                                                                      : "原檔內容已改變，請更新案件資料夾後重新排隊",
                std::nullopt, std::nullopt, false};
    } catch (...) {
        return {BatchState::failed, "此文件未完成；請檢查辨識紀錄後重試", std::nullopt, std::nullopt, false};
    }
}

}  // namespace

Session::Session(BatchQueueStore store, const UUID& project, std::optional<std::string> projectName,
                 ScopeProvider selection, std::stop_token stop)
    : store_(std::move(store)),
      project_(project),
      projectName_(std::move(projectName)),
      selection_(std::move(selection)),
      stop_(std::move(stop)) {
    checkCancelled(stop_);
    lease_ = store_.acquireLease(project_);
    if (selection_) store_.applyScope(project_, selection_(), *lease_);
    store_.checkLease(project_, *lease_);
    store_.resetInterrupted(project_);
}

std::optional<Step> Session::next() {
    if (stopped_ || stop_.stop_requested()) return std::nullopt;
    std::optional<std::set<std::string>> scope;
    if (selection_) scope = selection_();
    store_.checkLease(project_, *lease_);
    std::optional<BatchItem> claimed;
    try {
        claimed = store_.update(project_, false, [&](BatchSnapshot& snapshot) -> std::optional<BatchItem> {
            if (scope) snapshot = snapshot.scoped(*scope);
            if (snapshot.pauseRequested) throw BatchPause();
            for (const auto& item : snapshot.items)
                if (item.state == BatchState::running) throw RedactError("已有文件正在處理。");
            for (auto& item : snapshot.items) {
                if (item.state != BatchState::queued || !batchitem::inScope(item)) continue;
                const double now = clock::referenceDateNow();
                item.autoExport = snapshot.autoExport.value_or(false);
                item.output.reset();
                item.exportError.reset();
                item.state = BatchState::running;
                item.attempt = UUID::random();
                item.attempts += 1;
                item.fraction = 0;
                item.message = "準備辨識";
                item.updatedAt = now;
                snapshot.updatedAt = now;
                return item;
            }
            return std::nullopt;
        });
    } catch (const BatchPause&) {
        return std::nullopt;
    }
    if (!claimed) return std::nullopt;
    hadWork_ = true;
    return Step{std::move(*claimed), clock::uptimeSeconds()};
}

void verifySource(const BatchItem& item, std::stop_token stop) {
    auto path = batchitem::sourcePath(item);
    if (!path) throw BatchSourceFailure(BatchSourceFailure::Kind::unavailable);
    std::string digest;
    try {
        digest = FileDigest::sha256(*path, [&stop] { checkCancelled(stop); });
    } catch (const OperationCancelled&) {
        throw;
    } catch (const std::exception&) {
        throw BatchSourceFailure(BatchSourceFailure::Kind::unavailable);
    }
    if (digest != item.fingerprint) throw BatchSourceFailure(BatchSourceFailure::Kind::changed);
}

void reportProgress(const BatchQueueStore& store, const UUID& project, const Step& step, const BatchRunLease& lease,
                    const std::string& message, double fraction, std::stop_token stop) {
    checkCancelled(stop);
    const double elapsed = clock::uptimeSeconds() - step.started;
    store.checkLease(project, lease);
    store.update(project, false, [&](BatchSnapshot& snapshot) {
        BatchItem& item = runningAttempt(snapshot, step.item);
        if (snapshot.pauseRequested && item.conversionPhase != BatchConversionPhase::publishing) throw BatchPause();
        if (!std::isfinite(fraction) || fraction < 0 || fraction > 1 || !std::isfinite(elapsed) || elapsed < 0)
            throw RedactError("批次進度無效。");
        const double now = clock::referenceDateNow();
        item.fraction = fraction;
        item.message = prefixCharacters(message, batchTextLimit);
        item.elapsedSeconds = step.item.elapsedSeconds + elapsed;
        item.updatedAt = now;
        snapshot.updatedAt = now;
    });
}

void Session::finish(const Step& step, const StepResult& result) {
    std::optional<Target> target;
    if (const auto* outcome = std::get_if<BatchOutcome>(&result)) {
        std::exception_ptr failure;
        if (stop_.stop_requested()) {
            failure = std::make_exception_ptr(OperationCancelled());
        } else {
            try {
                verifySource(step.item, stop_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            target = targetForError(failure);
        } else {
            target = Target{outcome->needsAttention ? BatchState::attention : BatchState::completed, outcome->message,
                            outcome->output, outcome->exportError, false};
        }
    } else if (stop_.stop_requested()) {
        // An interrupt also reaches the worker in the terminal's process group; whatever error
        // its early end gave, the item was stopped, not failed.
        target = targetForError(std::make_exception_ptr(OperationCancelled()));
    } else {
        target = targetForError(std::get<std::exception_ptr>(result));
    }
    if (target->stops) stopped_ = true;
    const double elapsed = clock::uptimeSeconds() - step.started;
    store_.checkLease(project_, *lease_);
    store_.update(project_, false, [&](BatchSnapshot& snapshot) {
        BatchItem& item = runningAttempt(snapshot, step.item);
        const double now = clock::referenceDateNow();
        item.elapsedSeconds = step.item.elapsedSeconds + elapsed;
        item.updatedAt = now;
        item.attempt.reset();
        if (item.conversionPhase == BatchConversionPhase::cancelling) {
            item.state = BatchState::cancelled;
            item.conversionPhase.reset();
            item.message = "已取消轉檔，可選取後重新排隊";
            snapshot.updatedAt = now;
            return;
        }
        const bool interrupted = item.conversionPhase == BatchConversionPhase::publishing &&
                                 (target->state == BatchState::paused || target->state == BatchState::failed);
        item.conversionPhase.reset();
        item.output = target->output;
        item.exportError = target->exportError
                               ? std::optional<std::string>(prefixCharacters(*target->exportError, batchTextLimit))
                               : std::nullopt;
        item.state = interrupted ? BatchState::attention : target->state;
        item.message = interrupted ? "儲存副本時中斷，請核對輸出資料夾後再重試"
                                   : prefixCharacters(target->message, batchTextLimit);
        if (target->state == BatchState::paused) snapshot.pauseRequested = true;
        if (target->state == BatchState::completed) item.fraction = 1;
        snapshot.updatedAt = now;
    });
}

BatchSnapshot Session::complete() {
    if (selection_) store_.applyScope(project_, selection_(), *lease_);
    BatchSnapshot snapshot = store_.snapshot(project_);
    const std::string signature = BatchReport::scopeSignature(snapshot);
    if (!hadWork_ && (!selection_ || snapshot.lastReportScopeSignature == signature)) return snapshot;
    if (!projectName_) return snapshot;
    try {
        LocalStateFiles::write(BatchReport::render(snapshot, *projectName_, {}),
                               BatchReport::reportURL(store_.directory(), project_));
        if (!selection_) return snapshot;
        store_.setLastReportScopeSignature(project_, signature, *lease_);
    } catch (const std::exception&) {
        throw RedactError(reportFailedMessage);
    }
    snapshot.lastReportScopeSignature = signature;
    return snapshot;
}

BatchSnapshot run(const BatchQueueStore& store, const UUID& project, std::optional<std::string> projectName,
                  ScopeProvider selection, const Work& work, std::stop_token stop) {
    Session session(store, project, std::move(projectName), std::move(selection), stop);
    while (std::optional<Step> step = session.next()) {
        try {
            checkCancelled(stop);
            verifySource(step->item, stop);
            const Progress progress = [&](const std::string& message, double fraction) {
                reportProgress(store, project, *step, *session.lease(), message, fraction, stop);
            };
            session.finish(*step, work(*step, progress));
        } catch (...) {
            session.finish(*step, std::current_exception());
        }
    }
    return session.complete();
}

}  // namespace velvane::core::BatchQueueRunner
