#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double distantPast = -63'114'076'800.0;

json parseRecordBytes(const std::string& bytes) {
    try {
        return CanonicalJSON::parse(bytes);
    } catch (const std::invalid_argument& error) {
        throw JSONFieldError(error.what());
    }
}

bool existsNoFollow(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The per-document writer lock: waited for, released when the descriptor closes.
files::FileDescriptor lockDocument(const fs::path& lockFile) {
    files::FileDescriptor fd;
    try {
        fd = files::openNoFollow(lockFile, files::OpenMode::createOrOpen, 0600);
    } catch (const std::exception&) {
        throw RedactError("無法鎖定處理歷史。");
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        throw RedactError("無法保存處理歷史。");
    }
    return fd;
}

}  // namespace

DocumentHistoryStore::DocumentHistoryStore(std::optional<fs::path> directory)
    : directory_(directory ? *directory : AppPaths::dataRoot() / "History") {}

fs::path DocumentHistoryStore::gateRoot() const { return DocumentInitialization::gateRoot(directory_); }

fs::path DocumentHistoryStore::folder(const std::string& fingerprint) const {
    return directory_ / digest::fileKey(fingerprint);
}

std::optional<DocumentHistoryRecord> DocumentHistoryStore::readRecordFile(const std::string& fingerprint) const {
    fs::path file = folder(fingerprint) / "record.json";
    if (!existsNoFollow(file)) return std::nullopt;
    return DocumentHistoryRecord::fromJSON(parseRecordBytes(PrivateFiles::read(file, recordLimit)));
}

std::optional<DocumentHistoryRecord> DocumentHistoryStore::readRecord(const std::string& fingerprint) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), nullptr);
    return readRecordFile(fingerprint);
}

std::vector<DocumentHistoryRecord> DocumentHistoryStore::loadRecord() const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), nullptr);
    std::vector<DocumentHistoryRecord> result;
    if (!fs::exists(directory_)) return result;
    for (const auto& entry : fs::directory_iterator(directory_)) {
        fs::path file = entry.path() / "record.json";
        if (!existsNoFollow(file)) continue;
        try {
            result.push_back(DocumentHistoryRecord::fromJSON(parseRecordBytes(PrivateFiles::read(file, recordLimit))));
        } catch (const std::exception&) {
            // Another document's damaged record: left out of the listing, still reported by
            // readRecord and by writes of that document.
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const DocumentHistoryRecord& a, const DocumentHistoryRecord& b) {
        return a.updatedAt > b.updatedAt;
    });
    return result;
}

std::vector<DocumentHistoryRecord> DocumentHistoryStore::records() const {
    std::vector<DocumentHistoryRecord> result = loadRecord();
    std::set<std::string> seen;
    for (const auto& record : result) seen.insert(record.fingerprint);
    for (const auto& job : DocumentJobStore().allJobs()) {
        if (!seen.insert(job.key.fingerprint).second) continue;
        DocumentHistoryRecord entry;
        entry.fingerprint = job.key.fingerprint;
        entry.createdAt = distantPast;
        entry.updatedAt = distantPast;
        entry.sources = {job.key.source};
        entry.job = job;
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<DocumentHistoryEvent> DocumentHistoryStore::events(const std::string& fingerprint) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), nullptr);
    fs::path eventsFolder = folder(fingerprint) / "Events";
    std::vector<DocumentHistoryEvent> result;
    if (!fs::exists(eventsFolder)) return result;
    for (const auto& entry : fs::directory_iterator(eventsFolder)) {
        if (entry.path().extension() != ".json") continue;
        result.push_back(DocumentHistoryEvent::fromJSON(parseRecordBytes(PrivateFiles::read(entry.path(), eventLimit))));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const DocumentHistoryEvent& a, const DocumentHistoryEvent& b) { return a.date < b.date; });
    return result;
}

void DocumentHistoryStore::write(const AnalysisCheckpointKey& key, const std::optional<DocumentHistoryEvent>& event,
                                 Change change, const RecordUpdate* update) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), nullptr);
    fs::path documentFolder = folder(key.fingerprint);
    createOwnerOnlyDirectories(documentFolder);
    files::FileDescriptor lock = lockDocument(documentFolder / ".lock");

    std::optional<DocumentHistoryRecord> stored = readRecordFile(key.fingerprint);
    double now = clock::referenceDateNow();
    DocumentHistoryRecord record;
    if (stored) {
        record = std::move(*stored);
    } else {
        record.fingerprint = key.fingerprint;
        record.createdAt = now;
    }
    if (std::find(record.sources.begin(), record.sources.end(), key.source) == record.sources.end())
        record.sources.push_back(key.source);
    record.updatedAt = now;
    if (change == Change::clearing) record.job.reset();
    if (change == Change::output && update && *update) (*update)(record);

    if (event)
        LocalStateFiles::write(CanonicalJSON::writePretty(event->toJSON()),
                               documentFolder / "Events" / (event->id.uuidString() + ".json"));
    LocalStateFiles::write(CanonicalJSON::writePretty(record.toJSON()), documentFolder / "record.json");
}

void DocumentHistoryStore::append(const AnalysisCheckpointKey& key,
                                  const std::optional<DocumentHistoryEvent>& event) const {
    write(key, event, Change::plain, nullptr);
}

void DocumentHistoryStore::appendClearing(const AnalysisCheckpointKey& key,
                                          const std::optional<DocumentHistoryEvent>& event) const {
    write(key, event, Change::clearing, nullptr);
}

void DocumentHistoryStore::appendOutput(const AnalysisCheckpointKey& key,
                                        const std::optional<DocumentHistoryEvent>& event,
                                        const RecordUpdate& update) const {
    write(key, event, Change::output, &update);
}

void DocumentHistoryStore::recordJob(const DocumentJob& job) const {
    appendOutput(job.key, std::nullopt, [&](DocumentHistoryRecord& record) { record.job = job; });
}

void DocumentHistoryStore::recordResume(const DocumentJob& job) const {
    DocumentHistoryEvent event("resume", "接續既有處理進度", job.key.source, job.key.configuration);
    appendOutput(job.key, event, [&](DocumentHistoryRecord& record) { record.job = job; });
}

void DocumentHistoryStore::recordExport(const DocumentJob& job, const std::string& outputURL) const {
    DocumentHistoryEvent event("export", "已另存去識別化文件", job.key.source, job.key.configuration);
    event.output = outputURL;
    appendOutput(job.key, event, [&](DocumentHistoryRecord& record) {
        record.job = job;
        record.lastOutput = outputURL;
    });
}

void DocumentHistoryStore::clear(const std::string& fingerprint) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), nullptr);
    fs::path documentFolder = folder(fingerprint);
    if (existsNoFollow(documentFolder)) fs::remove_all(documentFolder);
}

}  // namespace velvane::core
