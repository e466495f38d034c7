#pragma once
// The new-document gate of a data folder: every store operation holds new-document.gate shared;
// committing a new document, or completing an interrupted commit, holds it exclusively.
// Nothing here waits: a lock that is not granted at once fails with a sentence asking to retry.
#include <filesystem>
#include <memory>
#include <optional>

#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

class DocumentWorkLease;

// One open lock file with its lock, released exactly once (explicitly or when dropped).
class InitializationAccess {
public:
    InitializationAccess() = default;
    explicit InitializationAccess(FileLock lock) : lock_(std::move(lock)) {}
    InitializationAccess(InitializationAccess&&) noexcept = default;
    InitializationAccess& operator=(InitializationAccess&&) noexcept = default;
    InitializationAccess(const InitializationAccess&) = delete;
    InitializationAccess& operator=(const InitializationAccess&) = delete;
    ~InitializationAccess() = default;

    int descriptor() const { return lock_ && lock_->held() ? lock_->descriptor() : -1; }
    bool isOpen() const { return descriptor() >= 0; }
    void close() {
        if (lock_) lock_->release();
    }

private:
    std::optional<FileLock> lock_;
};

struct DocumentInitialization {
    static constexpr const char* gateFileName = "new-document.gate";
    static constexpr const char* pendingJournalName = "new-document.pending.json";
    static constexpr const char* busyMessage = "新工作正在保存，請稍後重試。";

    // The folder whose gate a store takes: the parent of Jobs, Progress, Projects, History or
    // Outlines (any letter case), else the folder itself.
    static std::filesystem::path gateRoot(const std::filesystem::path& storeFolder);

    // Opens a lock file of the gate family (the gate, Projects/.lock, Outlines/.lock) and locks it
    // without waiting. Throws RedactError, the link check's error or the folder creation error.
    static InitializationAccess openGateFile(const std::filesystem::path& lockFile, bool exclusive);

    // The shared opening every store operation uses; an interrupted commit is completed first.
    static InitializationAccess openSharedGate(const std::filesystem::path& root,
                                               const std::shared_ptr<DocumentWorkLease>& lease);

    // Completes the commit journaled in the data folder; runs with the gate held exclusively.
    static void recoverPending(const std::filesystem::path& root,
                               const std::shared_ptr<DocumentWorkLease>& lease);
};

}  // namespace velvane::core
