#include "VelvaneCore/jobs/DocumentWorkLease.h"

#include <sys/stat.h>

#include <system_error>

#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

fs::path resolvedPath(const fs::path& path) {
    std::error_code ec;
    fs::path standard = storeroot::standardized(path);
    fs::path resolved = fs::weakly_canonical(standard, ec);
    return ec ? standard : resolved;
}

bool isLink(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

fs::path DocumentWorkLease::rootDirectory(const fs::path& folder) {
    return storeroot::parentWhenNamed(folder, {"progress", "jobs"});
}

fs::path DocumentWorkLease::lockFilePath(const fs::path& directory, const std::string& fingerprint) {
    return directory / "DocumentWork" / (digest::fileKey(fingerprint) + ".lock");
}

std::shared_ptr<DocumentWorkLease> DocumentWorkLease::open(const std::string& fingerprint,
                                                           const fs::path& directory) {
    if (fingerprint.empty() || fingerprint.size() > 512) throw RedactError("文件識別無效。");
    storeroot::makePrivateFolders(directory);
    fs::path root = fs::canonical(storeroot::standardized(directory));

    fs::path workFolder = root / "DocumentWork";
    if (isLink(workFolder)) throw RedactError("文件工作鎖不可使用連結。");
    storeroot::makePrivateFolders(workFolder);
    if (fs::canonical(workFolder) != workFolder) throw RedactError("文件工作鎖不可使用連結。");

    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(lockFilePath(root, fingerprint), LockMode::exclusive, true);
    } catch (const std::system_error&) {
        throw RedactError("無法確認文件的工作狀態。");
    }
    if (!lock) throw DocumentWorkBusy();
    return std::make_shared<DocumentWorkLease>(Passkey{}, fingerprint, root, std::move(*lock));
}

DocumentWorkLease::DocumentWorkLease(Passkey, std::string fingerprint, fs::path directory, FileLock lock)
    : fingerprint_(std::move(fingerprint)), directory_(std::move(directory)), lock_(std::move(lock)) {}

DocumentWorkLease::~DocumentWorkLease() { releaseDescriptor(); }

int DocumentWorkLease::descriptor() const {
    std::lock_guard guard(gate_);
    return lock_ && lock_->held() ? lock_->descriptor() : -1;
}

bool DocumentWorkLease::closing() const {
    std::lock_guard guard(gate_);
    return closing_;
}

int64_t DocumentWorkLease::transactions() const {
    std::lock_guard guard(gate_);
    return transactions_;
}

bool DocumentWorkLease::usableFor(const std::string& fingerprint, const fs::path& directory) const {
    if (closing_ || !lock_ || !lock_->held()) return false;
    if (fingerprint != fingerprint_) return false;
    return resolvedPath(directory) == directory_;
}

void DocumentWorkLease::validate(const std::string& fingerprint, const fs::path& directory) {
    std::lock_guard guard(gate_);
    if (!usableFor(fingerprint, directory)) throw RedactError(staleLeaseMessage);
}

void DocumentWorkLease::beginTransaction(const std::string& fingerprint, const fs::path& directory) {
    gate_.lock();
    bool usable = false;
    try {
        usable = usableFor(fingerprint, directory);
    } catch (...) {
        gate_.unlock();
        throw;
    }
    if (!usable) {
        gate_.unlock();
        throw RedactError(staleLeaseMessage);
    }
    ++transactions_;
}

void DocumentWorkLease::endTransaction() {
    --transactions_;
    if (closing_ && transactions_ == 0) releaseDescriptor();
    gate_.unlock();
}

void DocumentWorkLease::releaseDescriptor() {
    if (lock_) lock_->release();
}

void DocumentWorkLease::close() {
    std::lock_guard guard(gate_);
    closing_ = true;
    if (transactions_ == 0) releaseDescriptor();
}

void DocumentWorkLease::closeIfOwned(const std::shared_ptr<DocumentWorkLease>& inUse,
                                     const std::shared_ptr<DocumentWorkLease>& given) {
    if (given || !inUse) return;
    inUse->close();
}

}  // namespace velvane::core
