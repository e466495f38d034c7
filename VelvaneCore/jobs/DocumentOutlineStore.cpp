#include "VelvaneCore/jobs/DocumentOutlineStore.h"

#include <system_error>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

namespace fs = std::filesystem;

DocumentOutlineStore::DocumentOutlineStore(std::optional<fs::path> directory)
    : directory_(directory ? *directory : AppPaths::dataRoot() / "Outlines") {}

fs::path DocumentOutlineStore::outlinePath(const std::string& fingerprint) const {
    return directory_ / (digest::fileKey(fingerprint) + ".json");
}

DocumentOutline DocumentOutlineStore::load(const std::string& fingerprint, int64_t pageCount) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(DocumentInitialization::gateRoot(directory_), nullptr);
    DocumentOutline empty(fingerprint, pageCount);
    empty.validate();
    fs::path file = outlinePath(fingerprint);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return empty;
    DocumentOutline stored = DocumentOutline::fromJSON(CanonicalJSON::parse(PrivateFiles::read(file, fileLimit)));
    stored.validate();
    if (stored.fingerprint != fingerprint || stored.pageCount != pageCount) throw RedactError("目錄與文件不符。");
    return stored;
}

DocumentOutline DocumentOutlineStore::save(const DocumentOutline& outline) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(DocumentInitialization::gateRoot(directory_), nullptr);
    outline.validate();
    createOwnerOnlyDirectories(directory_);
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(directory_ / ".lock", LockMode::exclusive, true);
    } catch (const std::system_error&) {
        throw RedactError("無法開啟目錄紀錄。");
    }
    if (!lock) throw RedactError("目錄正在由另一個程序修改，請稍後重試。");

    DocumentOutline stored = load(outline.fingerprint, outline.pageCount);
    if (stored.revision != outline.revision || outline.revision > lastRevision - 1)
        throw RedactError("目錄已被另一個視窗修改，請重新開啟。");
    DocumentOutline written = outline;
    written.revision = stored.revision + 1;
    LocalStateFiles::write(CanonicalJSON::write(written.toJSON()), outlinePath(outline.fingerprint));
    return written;
}

}  // namespace velvane::core
