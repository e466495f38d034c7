#include "VelvaneCore/jobs/DocumentInitialization.h"

#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"

namespace velvane::core {

namespace fs = std::filesystem;

fs::path DocumentInitialization::gateRoot(const fs::path& storeFolder) {
    return storeroot::parentWhenNamed(storeFolder, {"jobs", "progress", "projects", "history", "outlines"});
}

InitializationAccess DocumentInitialization::openGateFile(const fs::path& lockFile, bool exclusive) {
    fs::path folder = storeroot::standardized(lockFile).parent_path();
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    storeroot::validate(folder, ec ? folder : resolved);
    storeroot::makePrivateFolders(folder);

    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(folder / lockFile.filename(),
                                    exclusive ? LockMode::exclusive : LockMode::shared, true);
    } catch (const std::system_error&) {
        throw RedactError("無法開啟新工作交易鎖。");
    }
    if (!lock) throw RedactError(busyMessage);
    return InitializationAccess(std::move(*lock));
}

InitializationAccess DocumentInitialization::openSharedGate(const fs::path& root,
                                                            const std::shared_ptr<DocumentWorkLease>& lease) {
    InitializationAccess access = openGateFile(root / gateFileName, false);
    std::error_code ec;
    if (!fs::exists(root / pendingJournalName, ec)) return access;

    // Convert on the same descriptor so no other opener slips in between.
    if (::flock(access.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        access.close();
        throw RedactError("新工作正在恢復，請稍後重試。");
    }
    try {
        recoverPending(root, lease);
    } catch (...) {
        access.close();
        throw;
    }
    if (::flock(access.descriptor(), LOCK_SH | LOCK_NB) != 0) {
        access.close();
        throw RedactError("無法完成新工作恢復。");
    }
    return access;
}

}  // namespace velvane::core
