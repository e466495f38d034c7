#include "VelvaneCore/updates/InstallLease.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace installsafety {

std::filesystem::path runtimeFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "OstrellRuntime";
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home && *home) ? std::filesystem::path(home) : std::filesystem::path("/");
    return base / ".local" / "share" / "OstrellRuntime";
}

}  // namespace installsafety

namespace {

void createFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + partial.string());
    }
}

}  // namespace

InstallLease::InstallLease(bool exclusive, const std::filesystem::path& folder) {
    createFolder(folder);
    std::error_code error;
    auto resolved = std::filesystem::canonical(folder, error);
    if (error || resolved != folder.lexically_normal()) throw RedactError("更新鎖定目錄不可使用連結。");
    try {
        lock_ = FileLock::tryAcquire(folder / "activity.lock", exclusive ? LockMode::exclusive : LockMode::shared);
    } catch (const std::system_error&) {
        throw RedactError("無法檢查執行中的工作，停止更新。");
    }
    if (!lock_) throw RedactError("Ostrell 視窗、CLI 工作或安裝程序仍在執行。請正常關閉後重試；不會強制結束工作。");
}

void InstallLease::close() {
    if (lock_) lock_->release();
    lock_.reset();
}

}  // namespace velvane::core
