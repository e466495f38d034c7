#include "Velvane/shell/InitializationRecoveryModel.h"

#include "VelvaneCore/foundation/DetachedWork.h"

namespace velvane::desktop {

using namespace core;

InitializationRecoveryModel::InitializationRecoveryModel(std::filesystem::path directory, MainActorExecutor& executor)
    : directory_(std::move(directory)), executor_(executor) {}

void InitializationRecoveryModel::run(bool recover, std::function<void()> done) {
    if (working_) return;
    std::string snapshot;
    bool restoreBackup = false;
    if (recover) {
        if (!status_) return;
        snapshot = status_->snapshot;
        restoreBackup = status_->canRestoreBackup;
    }
    working_ = true;
    error_.reset();
    message_ = recover ? "正在恢復工作…" : "正在檢查…";
    notify();
    std::function<Status()> work = [recover, snapshot, restoreBackup, directory = directory_] {
        return recover ? initialization::recover(snapshot, restoreBackup, directory)
                       : initialization::recoveryStatus(directory);
    };
    runDetached(*workers_, &executor_, std::weak_ptr<int>(life_), std::move(work),
                [this, recover, done = std::move(done)](DetachedOutcome<Status> outcome) {
                    if (outcome.value) {
                        status_ = *outcome.value;
                        message_ = recover && status_->state == "none" ? recovered : status_->message;
                    } else {
                        status_.reset();
                        error_ = outcome.message();
                        message_ = failed;
                    }
                    working_ = false;
                    notify();
                    if (done) done();
                });
}

}  // namespace velvane::desktop
