#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

AnalysisProgressStore::AnalysisProgressStore(std::optional<fs::path> folder, std::optional<fs::path> projects,
                                             std::shared_ptr<DocumentWorkLease> lease)
    : lease(std::move(lease)) {
    if (folder) {
        directory = *folder;
        projectsDirectory = std::move(projects);
    } else {
        fs::path root = AppPaths::dataRoot();
        directory = root / "Progress";
        historyDirectory = root / "History";
        projectsDirectory = projects ? std::move(projects) : std::optional<fs::path>(root / "Projects");
    }
}

AnalysisProgressStore AnalysisProgressStore::withLease(std::shared_ptr<DocumentWorkLease> newLease) const {
    AnalysisProgressStore copy = *this;
    copy.lease = std::move(newLease);
    return copy;
}

fs::path AnalysisProgressStore::gateRoot() const { return DocumentInitialization::gateRoot(directory); }

fs::path AnalysisProgressStore::leaseRoot() const { return DocumentWorkLease::rootDirectory(directory); }

fs::path AnalysisProgressStore::recordPath(const AnalysisCheckpointKey& key, std::string_view kind) const {
    return directory / (key.fileStem() + "." + std::string(kind) + ".json");
}

fs::path AnalysisProgressStore::reviewLockPath(const AnalysisCheckpointKey& key) const {
    return directory / (key.fileStem() + ".review.lock");
}

std::vector<ProgressFolderEntry> AnalysisProgressStore::progressFolderEntries() const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::vector<ProgressFolderEntry> entries;
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        ProgressFolderEntry item{entry.path(), std::nullopt};
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0) {
            auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
            auto system = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
            item.modified = std::chrono::file_clock::from_sys(system);
        }
        entries.push_back(std::move(item));
    }
    gate.close();
    return entries;
}

std::string AnalysisProgressStore::encodeEnvelope(int64_t version, const AnalysisCheckpointKey& key, json value) {
    json envelope{{"version", version}, {"key", key.toJSON()}, {"value", std::move(value)}};
    return CanonicalJSON::write(envelope);
}

void AnalysisProgressStore::checkEnvelopeSize(uint64_t encodedBytes) {
    if (encodedBytes > recordSizeLimit) throw RedactError(oversizeMessage);
}

void AnalysisProgressStore::writeEnvelope(const PDFAnalysisProgress& progress, const AnalysisCheckpointKey& key,
                                          std::string_view kind) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    // The same bytes as encodeEnvelope, without the whole record as one JSON tree.
    std::string bytes = "{\"key\":" + CanonicalJSON::write(key.toJSON()) + ",\"value\":";
    bytes += progress.canonicalJSON();
    bytes += ",\"version\":2}";
    checkEnvelopeSize(bytes.size());
    LocalStateFiles::write(bytes, recordPath(key, kind));
    gate.close();
}

void AnalysisProgressStore::writeReviewEnvelope(const SavedDocumentReview& review) const {
    writeReviewEnvelope(review, review.key);
}

void AnalysisProgressStore::writeReviewEnvelope(const SavedDocumentReview& review,
                                                const AnalysisCheckpointKey& key) const {
    writeEnvelope(review.toJSON(), review.envelopeVersion(), key, reviewKind);
}

void AnalysisProgressStore::writeEnvelope(const json& payload, const AnalysisCheckpointKey& key,
                                          std::string_view kind) const {
    writeEnvelope(payload, 2, key, kind);
}

void AnalysisProgressStore::writeEnvelope(const json& payload, int64_t version, const AnalysisCheckpointKey& key,
                                          std::string_view kind) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::string bytes = encodeEnvelope(version, key, payload);
    checkEnvelopeSize(bytes.size());
    LocalStateFiles::write(bytes, recordPath(key, kind));
    gate.close();
}

AnalysisCheckpointKey AnalysisProgressStore::decodeHeader(const json& envelope) {
    return AnalysisCheckpointKey::fromJSON(jsonfields::require(envelope, "key"));
}

std::string AnalysisProgressStore::decodeFingerprintHeader(const json& envelope) {
    return jsonfields::requireString(jsonfields::require(envelope, "key"), "fingerprint");
}

namespace {

constexpr size_t chunkSize = 64 * 1024;
constexpr size_t keyPrefixLimit = 1024 * 1024;  // a key is a few hundred bytes; beyond this read whole

size_t skipSpace(const std::string& text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
}

enum class Scan { found, incomplete, otherLayout };

// Looks for {"key": {...} at the start of the text; `end` is one past the object's closing brace.
Scan scanLeadingKey(const std::string& text, size_t& begin, size_t& end) {
    static const std::string member = "\"key\"";
    size_t i = skipSpace(text, 0);
    if (i >= text.size()) return Scan::incomplete;
    if (text[i] != '{') return Scan::otherLayout;
    i = skipSpace(text, i + 1);
    if (text.size() < i + member.size()) return text.compare(i, std::string::npos, member, 0, text.size() - i) == 0
                                                    ? Scan::incomplete
                                                    : Scan::otherLayout;
    if (text.compare(i, member.size(), member) != 0) return Scan::otherLayout;
    i = skipSpace(text, i + member.size());
    if (i >= text.size()) return Scan::incomplete;
    if (text[i] != ':') return Scan::otherLayout;
    i = skipSpace(text, i + 1);
    if (i >= text.size()) return Scan::incomplete;
    if (text[i] != '{') return Scan::otherLayout;
    begin = i;
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                end = i + 1;
                return Scan::found;
            }
        }
    }
    return Scan::incomplete;
}

std::string mebibytes(uint64_t limit) { return std::to_string(limit / (1024 * 1024)); }

}  // namespace

json AnalysisProgressStore::readEnvelopeKey(const fs::path& file, uint64_t limit) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw RedactError("無法安全開啟檔案。");
    files::FileDescriptor owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) > limit)
        throw RedactError("檔案必須是一般檔案且不超過 " + mebibytes(limit) + " MB。");

    std::string text;
    char buffer[chunkSize];
    bool wholeFile = false;
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + file.string());
        }
        if (n == 0) break;
        if (text.size() + size_t(n) > limit) throw RedactError("檔案超過大小上限。");
        text.append(buffer, size_t(n));
        if (wholeFile) continue;
        size_t begin = 0, end = 0;
        Scan scan = scanLeadingKey(text, begin, end);
        if (scan == Scan::found) return CanonicalJSON::parse(std::string_view(text).substr(begin, end - begin));
        if (scan == Scan::otherLayout || text.size() > keyPrefixLimit) wholeFile = true;
    }
    json envelope = CanonicalJSON::parse(text);
    return jsonfields::require(envelope, "key");
}

FileLock AnalysisProgressStore::acquireReviewLock(const AnalysisCheckpointKey& key) const {
    storeroot::makePrivateFolders(directory);
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(reviewLockPath(key), LockMode::exclusive, true);
    } catch (const std::system_error&) {
        throw RedactError("無法鎖定文件的人工決定。");
    }
    if (!lock) throw RedactError("文件紀錄正在使用中，請稍後重試。");
    return std::move(*lock);
}

}  // namespace velvane::core
