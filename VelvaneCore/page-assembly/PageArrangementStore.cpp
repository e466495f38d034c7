#include "VelvaneCore/page-assembly/PageArrangementStore.h"

#include <sys/stat.h>

#include <system_error>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

void requireSource(const fs::path& source, const std::string& fingerprint) {
    if (FileDigest::sha256(source) != fingerprint) throw RedactError("來源已變更，未儲存頁面安排。");
}

std::string lowercased(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
}

}  // namespace

PageArrangementStore::PageArrangementStore(const fs::path& root)
    : root_(storeroot::resolvedLinks(storeroot::standardized(root))) {}

std::string PageArrangementStore::encode(const PageArrangementState& state) {
    return CanonicalJSON::write(state.toJSON());
}

fs::path PageArrangementStore::fileURL(const std::string& fingerprint) const {
    fs::path folder = storeroot::resolvedLinks(root_) / folderName;
    if (storeroot::resolvedLinks(folder) != folder) throw RedactError("頁面整理資料夾不可使用連結。");
    fs::path file = folder / (lowercased(fingerprint) + ".json");
    if (files::isSymbolicLink(file)) throw RedactError("頁面整理紀錄不可使用連結。");
    return file;
}

PageArrangementState PageArrangementStore::load(const std::string& fingerprint, int64_t pageCount) const {
    if (pageCount < 1 || pageCount > 100'000) throw RedactError("頁數無效。");
    PageArrangementState identity(PDFPageArrangement::identity(fingerprint, pageCount));
    identity.validate();
    fs::path file = fileURL(fingerprint);
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return identity;
    std::string bytes = PrivateFiles::read(file, recordLimit);
    PageArrangementState stored = PageArrangementState::fromJSON(jsonfields::parseRecord(bytes));
    stored.validate();
    if (stored.plan.fingerprint != fingerprint || stored.plan.pageCount != pageCount)
        throw RedactError("頁面整理紀錄與來源不符。");
    return stored;
}

PageArrangementState PageArrangementStore::update(const fs::path& source, const std::string& fingerprint,
                                                  int64_t pageCount, int64_t expectedRevision,
                                                  const PersonListCondition& condition, const Transform& transform,
                                                  std::stop_token stop) const {
    checkCancelled(stop);
    requireSource(source, fingerprint);
    PageArrangementState loaded = load(fingerprint, pageCount);
    if (loaded.revision != expectedRevision) throw RedactError(staleRevisionMessage);
    PageArrangementState result = transform(loaded);
    if (result == loaded) return loaded;
    if (expectedRevision > PageArrangementState::maximumRevision - 1) throw RedactError("頁面整理修訂已達上限。");
    result.revision += 1;
    result.validate();
    CopiedPageResolver resolver(result.plan, PageTransferStore(root_));
    if (condition && *condition != resolver.context().signature) throw RedactError("案件人物清單已變更，未儲存指定。");
    resolver.resolve(stop);
    std::string bytes = encode(result);
    if (int64_t(bytes.size()) > recordLimit) throw RedactError("頁面整理紀錄過大。");
    checkCancelled(stop);
    requireSource(source, fingerprint);
    fs::path file = fileURL(fingerprint);
    storeroot::makePrivateFolders(file.parent_path());
    resolver.resolve(stop);
    LocalStateFiles::write(bytes, file);
    return result;
}

PageArrangementState PageArrangementStore::save(const fs::path& source, const PDFPageArrangement& plan,
                                                int64_t expectedRevision,
                                                const std::shared_ptr<DocumentWorkLease>& lease,
                                                const PersonListCondition& condition, std::stop_token stop) const {
    plan.validate();
    return DocumentWorkLease::withLease(plan.fingerprint, root_, lease, [&](const auto&) {
        return update(
            source, plan.fingerprint, plan.pageCount, expectedRevision, condition,
            [&](const PageArrangementState& state) { return state.replacing(plan); }, stop);
    });
}

PageArrangementState PageArrangementStore::step(bool redo, const fs::path& source, const std::string& fingerprint,
                                                int64_t pageCount, int64_t expectedRevision,
                                                const std::shared_ptr<DocumentWorkLease>& lease,
                                                std::stop_token stop) const {
    return DocumentWorkLease::withLease(fingerprint, root_, lease, [&](const auto&) {
        return update(
            source, fingerprint, pageCount, expectedRevision, std::nullopt,
            [&](const PageArrangementState& state) { return state.stepping(redo); }, stop);
    });
}

}  // namespace velvane::core
