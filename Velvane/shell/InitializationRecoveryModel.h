#pragma once
// The work-recovery window's model: reads the state of interrupted new-document saves and runs
// their recovery off the main actor, one run at a time.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelvaneCore/foundation/BackgroundWork.h"
#include "VelvaneCore/foundation/MainActorExecutor.h"
#include "VelvaneCore/intake/NewDocumentRecoveryStatus.h"

namespace velvane::desktop {

class InitializationRecoveryModel {
public:
    using Status = core::InitializationRecoveryStatus;
    static constexpr const char* notChecked = "尚未檢查。";
    static constexpr const char* recovered = "已恢復完成，可重新開啟文件接續處理。損壞原檔（如有）保存在本機 InitializationRecovery 資料夾。";
    static constexpr const char* failed = "未完成恢復，現有文件與紀錄已保留。請排除提示中的衝突後重新檢查。";

    InitializationRecoveryModel(std::filesystem::path directory, core::MainActorExecutor& executor);

    const std::optional<Status>& status() const { return status_; }
    bool working() const { return working_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::filesystem::path& directory() const { return directory_; }

    // false checks, true recovers; a request while one runs is dropped. done runs when it ends.
    void run(bool recover, std::function<void()> done = {});
    // Called after every change of the fields above.
    std::function<void()> changed;

private:
    void notify() {
        if (changed) changed();
    }

    std::optional<Status> status_;
    bool working_ = false;
    std::string message_ = notChecked;
    std::optional<std::string> error_;
    std::filesystem::path directory_;
    core::MainActorExecutor& executor_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::shared_ptr<core::BackgroundWork> workers_ = core::BackgroundWork::make();
};

}  // namespace velvane::desktop
