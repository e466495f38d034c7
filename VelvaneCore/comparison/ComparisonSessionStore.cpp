#include "VelvaneCore/comparison/ComparisonSessionStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/comparison/PDFComparison.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* exists = "此比較工作已存在，未覆寫。";
constexpr const char* otherWindow = "比較工作已由其他視窗更新，請重新開啟。";

void call(const ComparisonCheckpoint& c) {
    if (c) c();
}

std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return unicode::lowercased(ext);
}

bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::shared_ptr<DocumentWorkLease> leaseFor(const std::string& id, const fs::path& root) {
    return DocumentWorkLease::open("comparison-" + id, root);
}

std::string encodedOrNone(const auto& optional) {
    return optional ? CanonicalJSON::write(optional->toJSON()) : std::string();
}

// Removes a staged folder on every failure before the final move.
struct StageGuard {
    fs::path path;
    bool armed = true;
    ~StageGuard() {
        if (!armed || path.empty()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

ComparisonSessionStore::ComparisonSessionStore(const fs::path& root, const std::optional<fs::path>& boundary)
    : root_(storeroot::standardized(root)) {
    if (boundary) boundary_ = storeroot::standardized(*boundary);
}

void ComparisonSessionStore::checkPath(const fs::path& path) const {
    if (path.empty() || !path.is_absolute()) throw RedactError("比較工作路徑無效。");
    fs::path standard = storeroot::standardized(path);
    storeroot::validate(standard);
    if (!boundary_) return;
    constexpr const char* outside = "比較工作超出目前案件保管範圍。";
    std::error_code ec;
    if (!fs::is_directory(*boundary_, ec)) throw RedactError(outside);
    fs::path boundary = fs::canonical(*boundary_, ec);
    if (ec) throw RedactError(outside);
    std::string resolved = storeroot::resolvedLinks(standard).string();
    std::string prefix = boundary.string() == "/" ? "/" : boundary.string() + "/";
    if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0)
        throw RedactError(outside);
}

void ComparisonSessionStore::checkAccess(const fs::path& file) const {
    checkPath(root_);
    checkPath(file);
}

fs::path ComparisonSessionStore::sessionFolder(const std::string& id) const {
    if (!isLowerCaseUUID(id)) throw RedactError("比較工作識別無效。");
    checkPath(root_);
    fs::path folder = root_ / "Comparisons" / id;
    checkPath(folder);
    return folder;
}

std::string ComparisonSessionStore::encode(const nlohmann::json& record) {
    std::string bytes = CanonicalJSON::write(record);
    if (static_cast<int64_t>(bytes.size()) > maximumRecordBytes) throw RedactError("比較工作紀錄超過大小上限。");
    return bytes;
}

void ComparisonSessionStore::checkOriginalPaths(const ComparisonSession& session) const {
    for (const auto* side : {&session.before, &session.after}) {
        fs::path path(side->originalPath);
        if (side->originalPath.empty() || side->originalPath[0] != '/' || lowerExtension(path) != side->format)
            throw RedactError("請重新指定此平台的原始文件位置。");
        checkPath(path);
    }
}

void ComparisonSessionStore::checkSnapshot(const ComparisonSource& source, const ComparisonCheckpoint& checkpoint) const {
    checkPath(source.original);
    checkPath(source.pdf);
    source.verify(checkpoint);
    PDFDocument document = PDFService::loadDocument(source.pdf);
    if (PDFComparison::isEncrypted(document) || document.pageCount() != source.pages)
        throw RedactError("比較排版快照的頁數不符。");
}

void ComparisonSessionStore::copySnapshot(const fs::path& from, const fs::path& to,
                                          const ComparisonCheckpoint& checkpoint) const {
    checkPath(from);
    checkPath(to);
    files::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.valid()) throw RedactError("無法讀取比較排版。");
    struct stat st {};
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw RedactError("比較排版必須為一般檔案。");
    files::FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) throw RedactError("無法建立比較排版快照。");
    std::string buffer(1048576, '\0');
    while (true) {
        call(checkpoint);
        ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw RedactError("無法讀取比較排版。");
        }
        if (got == 0) break;
        files::writeAll(target.get(), std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
    files::syncFile(target.get());
}

ComparisonSession ComparisonSessionStore::create(const ComparisonSession& session, const ComparisonSource& before,
                                                 const ComparisonSource& after,
                                                 const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    session.validate(checkpoint);
    checkOriginalPaths(session);
    if (session.revision != 0 || !(session.before == ComparisonSessionSource::from(before)) ||
        !(session.after == ComparisonSessionSource::from(after)))
        throw RedactError("比較來源與工作紀錄不符。");
    fs::path folder = sessionFolder(session.id);
    auto lease = leaseFor(session.id, root_);
    if (pathExists(folder)) throw RedactError(exists);
    checkSnapshot(before, checkpoint);
    checkSnapshot(after, checkpoint);

    fs::path comparisons = root_ / "Comparisons";
    storeroot::makePrivateFolders(comparisons);
    sessionFolder(session.id);
    StageGuard stage{comparisons / (".stage-" + UUID::random().uuidString())};
    if (::mkdir(stage.path.c_str(), 0700) != 0) {
        stage.armed = false;
        throw std::system_error(errno, std::generic_category(), "mkdir " + stage.path.string());
    }
    copySnapshot(before.pdf, stage.path / "before.pdf", checkpoint);
    copySnapshot(after.pdf, stage.path / "after.pdf", checkpoint);
    checkSnapshot(session.before.toComparisonSource(stage.path / "before.pdf"), checkpoint);
    checkSnapshot(session.after.toComparisonSource(stage.path / "after.pdf"), checkpoint);
    PrivateFiles::writeNew(encode(session.toJSON()), stage.path / "session.json");
    PrivateFiles::writeNew(encode(ComparisonHistoryEntry(session).toJSON()), stage.path / "summary.json");
    call(checkpoint);
    sessionFolder(session.id);
    try {
        files::moveFolderNoReplace(stage.path, folder);
    } catch (const std::system_error& e) {
        if (e.code().value() == EEXIST || e.code().value() == ENOTEMPTY) throw RedactError(exists);
        throw;
    }
    stage.armed = false;
    files::syncDirectory(comparisons);
    return session;
}

ComparisonSession ComparisonSessionStore::storeNext(ComparisonSession next, const ComparisonCheckpoint& checkpoint) const {
    next.revision += 1;
    next.updatedAt = comparisonTimestampNow();
    next.validate(checkpoint);
    std::string bytes = encode(next.toJSON());
    fs::path file = sessionFolder(next.id) / "session.json";
    checkPath(file);
    call(checkpoint);
    LocalStateFiles::write(bytes, file);
    return next;
}

ComparisonSession ComparisonSessionStore::update(const ComparisonSession& session, int64_t expectedRevision,
                                                 const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    session.validate(checkpoint);
    sessionFolder(session.id);
    auto lease = leaseFor(session.id, root_);
    ComparisonSession stored = load(session.id, checkpoint);
    if (stored.revision != expectedRevision || session.revision != expectedRevision) throw RedactError(otherWindow);
    bool fixedKept = session.version == stored.version && session.createdAt == stored.createdAt &&
                     session.mode == stored.mode && session.before == stored.before && session.after == stored.after &&
                     encodedOrNone(session.text) == encodedOrNone(stored.text) &&
                     encodedOrNone(session.visual) == encodedOrNone(stored.visual);
    if (!fixedKept) throw RedactError("不可用新的比較來源覆寫既有工作。");
    return storeNext(session, checkpoint);
}

ComparisonSession ComparisonSessionStore::relocate(const std::string& id, bool beforeSide, const fs::path& file,
                                                   int64_t expectedRevision,
                                                   const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    sessionFolder(id);
    auto lease = leaseFor(id, root_);
    ComparisonSession stored = load(id, checkpoint);
    if (stored.revision != expectedRevision) throw RedactError("比較工作已更新，請重新開啟。");
    checkPath(file);
    ComparisonSessionSource& side = beforeSide ? stored.before : stored.after;
    if (lowerExtension(file) != side.format || PDFComparison::fingerprint(file, checkpoint) != side.originalFingerprint)
        throw RedactError("所選文件內容不同，不能沿用原比較位置。");
    side.originalPath = storeroot::standardized(file).string();
    return storeNext(stored, checkpoint);
}

ComparisonSession ComparisonSessionStore::load(const std::string& id, const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    fs::path file = sessionFolder(id) / "session.json";
    checkPath(file);
    std::string bytes = PrivateFiles::read(file, maximumRecordBytes);
    ComparisonSession session;
    try {
        session = ComparisonSession::fromJSON(CanonicalJSON::parse(bytes));
    } catch (const std::exception&) {
        throw RedactError(comparisonmessages::sessionInvalid);
    }
    session.validate(checkpoint);
    if (session.id != id) throw RedactError("比較工作識別不符。");
    return session;
}

ResumedComparison ComparisonSessionStore::resume(const std::string& id, const ComparisonCheckpoint& checkpoint) const {
    ComparisonSession session = load(id, checkpoint);
    checkOriginalPaths(session);
    fs::path folder = sessionFolder(id);
    ComparisonSource before = session.before.toComparisonSource(folder / "before.pdf");
    ComparisonSource after = session.after.toComparisonSource(folder / "after.pdf");
    checkSnapshot(before, checkpoint);
    checkSnapshot(after, checkpoint);
    return {std::move(session), std::move(before), std::move(after)};
}

ComparisonHistory ComparisonSessionStore::history(int64_t limit, const ComparisonCheckpoint& checkpoint) const {
    call(checkpoint);
    if (limit < 1 || limit > 1000) throw RedactError("比較歷史筆數無效。");
    checkPath(root_);
    fs::path comparisons = root_ / "Comparisons";
    checkPath(comparisons);
    ComparisonHistory history;
    std::error_code ec;
    if (!fs::exists(comparisons, ec)) return history;
    int64_t accepted = 0;
    std::vector<ComparisonHistoryEntry> entries;
    for (const auto& item : fs::directory_iterator(comparisons)) {
        call(checkpoint);
        std::string name = item.path().filename().string();
        if (name.empty() || name[0] == '.' || !isLowerCaseUUID(name)) continue;
        if (++accepted > 10000) {
            history.hasMore = true;
            break;
        }
        try {
            fs::path summary = sessionFolder(name) / "summary.json";
            checkPath(summary);
            ComparisonHistoryEntry entry;
            if (pathExists(summary)) {
                try {
                    entry = ComparisonHistoryEntry::fromJSON(
                        CanonicalJSON::parse(PrivateFiles::read(summary, maximumSummaryBytes)));
                } catch (const RedactError&) {
                    throw;
                } catch (const std::exception&) {
                    throw RedactError("比較歷史摘要無效。");
                }
            } else {
                entry = ComparisonHistoryEntry(load(name, checkpoint));
            }
            entry.validate();
            if (entry.id != name) throw RedactError("比較歷史識別不符。");
            entries.push_back(std::move(entry));
        } catch (const OperationCancelled&) {
            throw;
        } catch (const std::exception&) {
            ++history.unreadable;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id > b.id;
    });
    if (static_cast<int64_t>(entries.size()) > limit) {
        history.hasMore = true;
        entries.resize(static_cast<size_t>(limit));
    }
    history.entries = std::move(entries);
    return history;
}

}  // namespace velvane::core
