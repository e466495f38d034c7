#pragma once
// The lock that serialises issuing case numbers within one case, across every process:
// flock on BatesNumbers/<case id>/.lock, polled every 0.05 s until free or cancelled.
#include <filesystem>
#include <stop_token>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

class CaseNumberLock {
public:
    static constexpr const char* openMessage = "無法鎖定案件卷證編號。";
    static constexpr const char* lockMessage = "無法取得案件卷證編號鎖。";

    // Creates the ledger folder (0700), opens its lock file no-follow (0600) and waits for the
    // exclusive lock; OperationCancelled when stop is requested while waiting.
    static CaseNumberLock acquire(const std::filesystem::path& ledgerFolder, std::stop_token stop);

    CaseNumberLock(CaseNumberLock&&) noexcept = default;
    CaseNumberLock& operator=(CaseNumberLock&&) noexcept = default;
    void release() { descriptor_.reset(); }  // closing releases the lock

private:
    explicit CaseNumberLock(files::FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    files::FileDescriptor descriptor_;
};

}  // namespace velvane::core
