#include "VelvaneCore/batch/BatchQueueStore.h"

#include <system_error>

#include "VelvaneCore/batch/BatchQueueEdits.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"

namespace velvane::core {

namespace fs = std::filesystem;

BatchQueueStore::BatchQueueStore(std::optional<fs::path> directory)
    : directory_((directory ? *directory : AppPaths::dataRoot() / "BatchQueues").lexically_normal()) {
    if (directory_.filename().empty()) directory_ = directory_.parent_path();
}

fs::path BatchQueueStore::queueFile(const UUID& project) const {
    return directory_ / (project.lowercaseString() + ".json");
}

BatchQueueStore::Session BatchQueueStore::begin(const UUID& project) const {
    createOwnerOnlyDirectories(directory_);
    const fs::path lockPath = directory_ / catalogLockName;
    files::FileDescriptor descriptor;
    try {
        descriptor = files::openNoFollow(lockPath, files::OpenMode::createOrOpen, 0600);
    } catch (const std::exception&) {
        throw RedactError("無法讀取批次紀錄。");
    }
    std::optional<FileLock> lock;
    try {
        lock.emplace(FileLock::acquireWaiting(std::move(descriptor), LockMode::exclusive, lockPath));
    } catch (const std::system_error&) {
        throw RedactError("批次紀錄正在使用中。");
    }
    Session session{std::move(*lock), std::nullopt, {}};
    const fs::path file = queueFile(project);
    std::error_code error;
    if (fs::exists(file, error)) {
        session.storedBytes = PrivateFiles::read(file, fileLimit);
        nlohmann::json stored;
        try {
            stored = CanonicalJSON::parse(*session.storedBytes);
        } catch (const std::invalid_argument&) {
            throw RedactError(BatchSnapshot::formatMessage);
        }
        session.snapshot = BatchSnapshot::fromJSON(stored);
    } else {
        session.snapshot = BatchSnapshot::fresh(project);
    }
    session.snapshot.validate(project);
    return session;
}

void BatchQueueStore::finish(Session& session, const UUID& project, bool readOnly) const {
    session.snapshot.validate(project);
    if (readOnly) return;
    const std::string encoded = session.snapshot.encoded();
    if (int64_t(encoded.size()) > fileLimit) throw RedactError("批次紀錄過大，請分案處理。");
    if (session.storedBytes && *session.storedBytes == encoded) return;
    LocalStateFiles::write(encoded, queueFile(project));
}

BatchSnapshot BatchQueueStore::snapshot(const UUID& project) const {
    return update(project, true, [](BatchSnapshot& snapshot) { return snapshot; });
}

void BatchQueueStore::requestPause(const UUID& project) const {
    update(project, false, [](BatchSnapshot& snapshot) {
        snapshot.pauseRequested = true;
        snapshot.updatedAt = clock::referenceDateNow();
    });
}

std::shared_ptr<const BatchRunLease> BatchQueueStore::acquireLease(const UUID& project) const {
    return BatchRunLease::acquire(directory_, project);
}

void BatchQueueStore::checkLease(const UUID& project, const BatchRunLease& lease) const {
    if (!lease.covers(directory_, project)) throw RedactError(leaseMismatchMessage);
}

void BatchQueueStore::applyScope(const UUID& project, const std::set<std::string>& fingerprints,
                                 const BatchRunLease& lease) const {
    checkLease(project, lease);
    update(project, false, [&](BatchSnapshot& snapshot) { snapshot = snapshot.scoped(fingerprints); });
}

void BatchQueueStore::setLastReportScopeSignature(const UUID& project, const std::string& signature,
                                                  const BatchRunLease& lease) const {
    checkLease(project, lease);
    update(project, false, [&](BatchSnapshot& snapshot) { snapshot.lastReportScopeSignature = signature; });
}

void BatchQueueStore::resetInterrupted(const UUID& project) const {
    update(project, false, [](BatchSnapshot& snapshot) { batchedits::resetInterrupted(snapshot, clock::referenceDateNow()); });
}

void BatchQueueStore::setAutoExport(const UUID& project, bool enabled, const ScopeFunction& scope) const {
    auto lease = acquireLease(project);
    if (scope) applyScope(project, scope(*lease), *lease);
    update(project, false,
           [&](BatchSnapshot& snapshot) { batchedits::setAutoExport(snapshot, enabled, clock::referenceDateNow()); });
}

BatchQueueStore::Enqueued BatchQueueStore::enqueue(const UUID& project, const std::vector<BatchSource>& sources) const {
    return update(project, false, [&](BatchSnapshot& snapshot) {
        std::vector<UUID> appended = batchedits::addDocuments(snapshot, sources, clock::referenceDateNow());
        return Enqueued{snapshot, std::move(appended)};
    });
}

void BatchQueueStore::move(const UUID& project, const std::set<UUID>& items, BatchMove direction) const {
    update(project, false,
           [&](BatchSnapshot& snapshot) { batchedits::move(snapshot, items, direction, clock::referenceDateNow()); });
}

void BatchQueueStore::retry(const UUID& project, const std::set<UUID>& items) const {
    update(project, false, [&](BatchSnapshot& snapshot) { batchedits::retry(snapshot, items, clock::referenceDateNow()); });
}

void BatchQueueStore::setConversion(const UUID& project, const std::set<UUID>& items,
                                    BatchConversion conversion) const {
    update(project, false, [&](BatchSnapshot& snapshot) {
        batchedits::setConversion(snapshot, items, conversion, clock::referenceDateNow());
    });
}

void BatchQueueStore::cancelConversion(const UUID& project, const std::set<UUID>& items) const {
    update(project, false,
           [&](BatchSnapshot& snapshot) { batchedits::cancelConversion(snapshot, items, clock::referenceDateNow()); });
}

void BatchQueueStore::beginPublishing(const UUID& project, const BatchItem& item) const {
    update(project, false,
           [&](BatchSnapshot& snapshot) { batchedits::beginPublishing(snapshot, item, clock::referenceDateNow()); });
}

}  // namespace velvane::core
