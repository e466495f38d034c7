#pragma once
// Works through one case's batch queue: takes the run lease, claims the queued documents one at a
// time by id and attempt, records the progress and the outcome of each, and writes the work
// report when nothing is left. Drivers call the session's operations in the order run() does.
// Cancellation is the stop token: its operations fail with OperationCancelled.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>

#include "VelvaneCore/batch/BatchQueueStore.h"

namespace velvane::core::BatchQueueRunner {

struct Step {
    BatchItem item;  // as claimed: running, its new attempt
    double started = 0;  // uptime seconds at the claim
};

// The fingerprints of the case's processing scope, asked afresh whenever the runner needs them.
using ScopeProvider = std::function<std::set<std::string>()>;
using Progress = std::function<void(const std::string& message, double fraction)>;
using Work = std::function<BatchOutcome(const Step& step, const Progress& progress)>;
using StepResult = std::variant<BatchOutcome, std::exception_ptr>;

class Session {
public:
    // Takes the lease, applies the scope and resets what an interrupted run left.
    Session(BatchQueueStore store, const UUID& project, std::optional<std::string> projectName,
            ScopeProvider selection = {}, std::stop_token stop = {});

    // The next claimed item, or none when the run is over.
    std::optional<Step> next();
    // Records how the step ended.
    void finish(const Step& step, const StepResult& result);
    // The final queue; writes the work report when a case name is known.
    BatchSnapshot complete();

    const BatchQueueStore& store() const { return store_; }
    const UUID& project() const { return project_; }
    const std::shared_ptr<const BatchRunLease>& lease() const { return lease_; }
    bool hadWork() const { return hadWork_; }
    bool stopped() const { return stopped_; }

private:
    BatchQueueStore store_;
    UUID project_;
    std::optional<std::string> projectName_;
    std::shared_ptr<const BatchRunLease> lease_;
    bool hadWork_ = false;
    bool stopped_ = false;
    ScopeProvider selection_;
    std::stop_token stop_;
};

// The item's source must still hash to its fingerprint (BatchSourceFailure otherwise).
void verifySource(const BatchItem& item, std::stop_token stop = {});
// Writes the progress of the running attempt; throws BatchPause when a pause was asked for.
void reportProgress(const BatchQueueStore& store, const UUID& project, const Step& step, const BatchRunLease& lease,
                    const std::string& message, double fraction, std::stop_token stop = {});
// The reference loop: every step through `work`, then complete().
BatchSnapshot run(const BatchQueueStore& store, const UUID& project, std::optional<std::string> projectName,
                  ScopeProvider selection, const Work& work, std::stop_token stop = {});

constexpr const char* staleReplyMessage = "批次回覆已過期。";
constexpr const char* pausedMessage = "已暫停；保留完成進度，可稍後接續";
constexpr const char* reportFailedMessage = "文件處理狀態已保存，但工作報告寫入失敗。可在清單中另存處理報告。";

}  // namespace velvane::core::BatchQueueRunner
