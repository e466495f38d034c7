#include "VelvaneCore/analysis-state/DocumentJobStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

bool existsNoFollow(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string comparableExtension(const std::string& extension) {
    std::string lowered = unicode::lowercased(extension);
    return lowered == "jpg" ? "jpeg" : lowered;
}

std::string pathExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// "0..<N" with a decimal N of at least 1.
std::optional<int64_t> legacyPageCount(const std::string& part) {
    static const std::string prefix = "0..<";
    if (part.rfind(prefix, 0) != 0 || part.size() == prefix.size() || part.size() > prefix.size() + 18)
        return std::nullopt;
    int64_t count = 0;
    for (size_t i = prefix.size(); i < part.size(); ++i) {
        if (part[i] < '0' || part[i] > '9') return std::nullopt;
        count = count * 10 + (part[i] - '0');
    }
    return count >= 1 ? std::optional<int64_t>(count) : std::nullopt;
}

// Settings of a legacy configuration "review-v2|tier|ocr|mode|kinds|0..<N[|language]", or none.
struct LegacyConfiguration {
    ModelTier tier;
    std::string ocr;
    AuditMode mode;
    std::set<PIIKind> kinds;
    std::optional<VisionLanguage> language;
    int64_t pageCount;
};

std::optional<LegacyConfiguration> parseLegacy(const std::string& configuration) {
    auto parts = split(configuration, '|');
    if (parts.size() != 6 && parts.size() != 7) return std::nullopt;
    if (parts[0] != "review-v2") return std::nullopt;
    auto tier = modeltier::fromRawValue(parts[1]);
    auto mode = auditmode::fromRawValue(parts[3]);
    auto count = legacyPageCount(parts[5]);
    if (!tier || !mode || !count) return std::nullopt;
    LegacyConfiguration legacy{*tier, parts[2], *mode, {}, std::nullopt, *count};
    if (parts.size() == 7) {
        legacy.language = visionlanguage::fromRawValue(parts[6]);
        if (parts[2] != "vision" || !legacy.language) return std::nullopt;
    }
    for (const auto& name : split(parts[4], ','))
        if (auto kind = piikind::fromRawValue(name)) legacy.kinds.insert(*kind);
    return legacy;
}

}  // namespace

DocumentJobStore::DocumentJobStore(std::optional<fs::path> folder, std::shared_ptr<DocumentWorkLease> lease_)
    : lease(std::move(lease_)) {
    if (folder) {
        directory = *folder;
    } else {
        directory = AppPaths::dataRoot() / "Jobs";
        historyDirectory = AppPaths::dataRoot() / "History";
    }
}

DocumentJobStore DocumentJobStore::withLease(std::shared_ptr<DocumentWorkLease> newLease) const {
    DocumentJobStore copy = *this;
    copy.lease = std::move(newLease);
    return copy;
}

fs::path DocumentJobStore::gateRoot() const { return DocumentInitialization::gateRoot(directory); }
fs::path DocumentJobStore::leaseRoot() const { return DocumentWorkLease::rootDirectory(directory); }
fs::path DocumentJobStore::jobPath(const std::string& fingerprint) const {
    return directory / DocumentJob::fileName(fingerprint);
}

std::optional<DocumentJob> DocumentJobStore::readJobFile(const fs::path& file) const {
    if (!existsNoFollow(file)) return std::nullopt;
    return DocumentJob::fromJSON(CanonicalJSON::parse(PrivateFiles::read(file, recordLimit)));
}

std::vector<DocumentJob> DocumentJobStore::scanJobs() const {
    std::vector<DocumentJob> jobs;
    std::error_code error;
    if (!fs::is_directory(directory, error)) return jobs;
    struct Candidate {
        fs::path file;
        std::optional<struct timespec> modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() != ".json") continue;
        struct stat info {};
        std::optional<struct timespec> modified;
        if (::stat(entry.path().c_str(), &info) == 0) modified = info.st_mtim;
        candidates.push_back({entry.path(), modified});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (!a.modified) return false;
        if (!b.modified) return true;
        if (a.modified->tv_sec != b.modified->tv_sec) return a.modified->tv_sec > b.modified->tv_sec;
        return a.modified->tv_nsec > b.modified->tv_nsec;
    });
    for (const auto& candidate : candidates) {
        try {
            if (auto job = readJobFile(candidate.file)) jobs.push_back(std::move(*job));
        } catch (const std::exception&) {
            // Not a readable job record: it may belong to any document, so it is passed over here;
            // the document it belongs to meets the error when its own file is read.
        }
    }
    return jobs;
}

std::vector<DocumentJob> DocumentJobStore::allJobs() const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    return scanJobs();
}

std::optional<DocumentJob> DocumentJobStore::lookUp(const std::string& fingerprint, bool requireIdentity) const {
    if (auto job = readJobFile(jobPath(fingerprint))) {
        if (requireIdentity && job->key.fingerprint != fingerprint) throw RedactError("文件紀錄識別不符。");
        return job;
    }
    for (auto& job : scanJobs())
        if (job.key.fingerprint == fingerprint) return job;
    return std::nullopt;
}

std::optional<DocumentJob> DocumentJobStore::job(const std::string& fingerprint) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    return DocumentWorkLease::withLease(fingerprint, leaseRoot(), lease, [&](const std::shared_ptr<DocumentWorkLease>&) {
        return lookUp(fingerprint, true);
    });
}

std::optional<DocumentJob> DocumentJobStore::jobFor(const fs::path& source) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::string fingerprint = FileDigest::sha256(source);
    return DocumentWorkLease::withLease(
        fingerprint, leaseRoot(), lease, [&](const std::shared_ptr<DocumentWorkLease>& inUse) -> std::optional<DocumentJob> {
            auto found = lookUp(fingerprint, false);
            if (found) {
                bool sameFormat = comparableExtension(found->key.sourceExtension()) ==
                                  comparableExtension(pathExtension(source));
                if (found->key.fingerprint != fingerprint || !sameFormat)
                    throw RedactError("內容相同但檔案格式不同，請使用原副檔名開啟。");
                DocumentJob rebound = found->withSource(source);
                withLease(inUse).save(rebound);
                return rebound;
            }
            if (!historyDirectory) return std::nullopt;
            return rebuildLegacy(source, fingerprint, inUse);
        });
}

std::optional<DocumentJob> DocumentJobStore::rebuildLegacy(const fs::path& source, const std::string& fingerprint,
                                                           const std::shared_ptr<DocumentWorkLease>& inUse) const {
    AnalysisProgressStore progressStore(std::nullopt, std::nullopt, inUse);
    auto progress = progressStore.loadLatestAnalysisProgress(source, fingerprint);
    if (!progress) return std::nullopt;
    auto legacy = parseLegacy(progress->key().configuration);
    if (!legacy || progress->nextPage() < 0 || progress->nextPage() > legacy->pageCount) return std::nullopt;

    AppSettings settings = SettingsStore().load();
    settings.plan = legacy->tier;
    settings.ocr = legacy->ocr == "vision"   ? OCRPreference::vision
                   : legacy->ocr == "native" ? OCRPreference::native
                                             : OCRPreference::paddle;
    settings.visionLanguage = legacy->language;
    settings.mode = legacy->mode;
    settings.kinds = legacy->kinds;
    settings.validate();

    std::set<int64_t> analyzed;
    for (int64_t page = 0; page < progress->nextPage(); ++page) analyzed.insert(page);
    std::string uuid = UUID::random().uuidString();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    DocumentJob job(progress->key(), settings, legacy->pageCount, analyzed, false, uuid.substr(0, 8));
    withLease(inUse).save(job);
    return job;
}

DocumentJob DocumentJobStore::requireJob(const fs::path& source) const {
    auto found = jobFor(source);
    if (!found) throw RedactError("找不到此內容的處理進度，請先 analyze。");
    return *found;
}

void DocumentJobStore::save(const DocumentJob& job) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    DocumentWorkLease::withLease(job.key.fingerprint, leaseRoot(), lease,
                                 [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
                                     withLease(inUse).writeChecked(job);
                                 });
}

void DocumentJobStore::writeChecked(const DocumentJob& job) const {
    auto existing = readJobFile(jobPath(job.key.fingerprint));
    if (existing && existing->key.fingerprint != job.key.fingerprint) throw RedactError("文件紀錄識別不符。");
    job.key.validateExtractionVersion();
    if (job.key.extractionVersion != TextExtractionVersion::legacy && !job.isText)
        throw RedactError("文字座標不能套用於圖片工作。");
    if (!existing && job.isText) {
        AnalysisProgressStore progressStore(leaseRoot() / "Progress", std::nullopt, lease);
        auto census = progressStore.loadTextProgress(job.key.fingerprint);
        if (census.versions.size() > 1)
            throw RedactError("文件、改稿或引用使用不同文字版本；既有紀錄保留，未重新建立工作。");
        if (census.versions.size() == 1 && *census.versions.begin() != job.key.extractionVersion)
            throw RedactError("既有改稿或引用使用不同文字版本，未建立新工作。");
    }
    if (existing && existing->key.extractionVersion != job.key.extractionVersion)
        throw RedactError("文件的文字座標版本已變更，未覆寫原有遮蔽與復原紀錄。");
    DocumentJob written = job;
    if (existing && existing->assembly) {
        if (job.assembly && *job.assembly != *existing->assembly)
            throw RedactError("新工作的來源頁紀錄不可被後續辨識覆寫。");
        written.assembly = existing->assembly;
    }
    if (written.assembly) {
        if (written.isText) throw RedactError("原始 PDF 工作不能轉為文字工作紀錄。");
        written.assembly->validate(written.key.fingerprint, written.pageCount);
    }
    std::string bytes = written.encoded();
    if (int64_t(bytes.size()) > recordLimit) throw RedactError("文件紀錄超過讀取上限，未覆寫原有進度。");
    LocalStateFiles::write(bytes, jobPath(job.key.fingerprint));
    if (historyDirectory) DocumentHistoryStore(*historyDirectory).recordJob(written);
}

void DocumentJobStore::removeJobs(const fs::path& source) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::string fingerprint = FileDigest::sha256(source);
    DocumentWorkLease::withLease(fingerprint, leaseRoot(), lease, [&](const std::shared_ptr<DocumentWorkLease>&) {
        std::error_code error;
        if (!fs::is_directory(directory, error)) return;
        std::optional<std::string> current;
        try {
            current = FileDigest::sha256(source);
        } catch (const std::exception&) {
        }
        std::string sourceURL = standardizedFileURL(source);
        fs::path ownFile = current ? jobPath(*current) : fs::path();
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.path().extension() != ".json") continue;
            std::optional<DocumentJob> job;
            try {
                job = readJobFile(entry.path());
            } catch (const std::exception&) {
                // The document's own file must be readable to be judged; another document's
                // damaged file is left alone.
                if (entry.path() == ownFile) throw;
                continue;
            }
            if (!job) continue;
            bool belongs = current ? job->key.fingerprint == *current : job->key.source == sourceURL;
            if (belongs) fs::remove(entry.path());
        }
    });
}

}  // namespace velvane::core
