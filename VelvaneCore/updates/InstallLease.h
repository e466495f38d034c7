#pragma once
// The install lease: every program of the system holds activity.lock shared while it works; the
// installer takes it exclusively, so an update never replaces programs that are running.
#include <filesystem>
#include <optional>

#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

namespace installsafety {
// $XDG_DATA_HOME/OstrellRuntime (~/.local/share/OstrellRuntime).
std::filesystem::path runtimeFolder();
}  // namespace installsafety

class InstallLease {
public:
    // Creates the folder (0700) when missing and takes the lock without waiting. Throws
    // RedactError "更新鎖定目錄不可使用連結。" for a folder reached through a link,
    // "無法檢查執行中的工作，停止更新。" when the lock file cannot be opened, and
    // "Ostrell 視窗、CLI 工作或安裝程序仍在執行。請正常關閉後重試；不會強制結束工作。" on a conflict.
    InstallLease(bool exclusive, const std::filesystem::path& folder);
    void close();  // idempotent

private:
    std::optional<FileLock> lock_;
};

}  // namespace velvane::core
