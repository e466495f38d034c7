#include "VelvaneCore/export-records/ExportArchiver.h"

#include <set>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

ExportArchiveCompletion completion(const char* status, std::optional<std::string> id = std::nullopt,
                                   std::optional<std::string> warning = std::nullopt) {
    return ExportArchiveCompletion{status, std::move(id), std::move(warning)};
}

ExportArchiveCompletion unrecorded() {
    return completion("unrecorded", std::nullopt, ExportArchiveCompletion::unrecordedWarning);
}

template <typename Step>
bool succeeds(Step&& step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

bool isAvailable(const ExportArchiveStore& store, const ExportArchiveRecord& record, const std::string& path,
                 std::stop_token stop) {
    return store.availability(record, fs::path(path), stop) == ExportArchiveAvailability::available;
}

// Registers one pending receipt; false for any failure but a cancellation, which is thrown.
bool registerPending(const ExportArchiver& archiver, const ExportArchiveRecord& record, std::stop_token stop) {
    try {
        if (stop.stop_requested()) throw OperationCancelled();
        std::string path = archiver.locations().locate(record);
        if (path.empty() || path[0] != '/') return false;
        if (!isAvailable(archiver.archiveStore(), record, path, stop)) return false;
        record.validate();
        if (stop.stop_requested()) throw OperationCancelled();
        if (!isAvailable(archiver.archiveStore(), record, path, stop)) return false;
        archiver.archiveStore().saveRetried(record, stop);
        archiver.pendingStore().removePending(record);
        return true;
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace

json ExportArchiveCompletion::toJSON() const {
    json object{{"status", status}};
    jsonfields::putOptional(object, "recordID", recordID);
    jsonfields::putOptional(object, "warning", warning);
    return object;
}

ExportArchiveCompletion ExportArchiveCompletion::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("expected an object");
    return ExportArchiveCompletion{jsonfields::requireString(value, "status"),
                                   exportrecords::optionalText(value, "recordID"),
                                   exportrecords::optionalText(value, "warning")};
}

json ExportArchiveRetry::toJSON() const {
    json results_ = json::array();
    for (const auto& result : results) results_.push_back(result.toJSON());
    return json{{"results", results_}, {"invalidRecords", invalidRecords}};
}

ExportArchiveRetry ExportArchiveRetry::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("expected an object");
    const json& results = jsonfields::require(value, "results");
    const json& invalid = jsonfields::require(value, "invalidRecords");
    if (!results.is_array() || !invalid.is_array()) throw JSONFieldError("expected arrays");
    ExportArchiveRetry retry;
    for (const auto& result : results) retry.results.push_back(ExportArchiveCompletion::fromJSON(result));
    for (const auto& name : invalid) {
        if (!name.is_string()) throw JSONFieldError("invalidRecords: expected strings");
        retry.invalidRecords.push_back(name.get<std::string>());
    }
    return retry;
}

ExportArchiver::ExportArchiver(const fs::path& root)
    : archive_(exportrecords::resolvedDataFolder(root) / ExportArchiveStore::archiveFolderName),
      pending_(exportrecords::resolvedDataFolder(root) / ExportArchiveStore::pendingFolderName),
      locations_(root) {}

ExportArchiveCompletion ExportArchiver::archive(bool enabled, const RecordBuilder& builder) const noexcept {
    try {
        if (!enabled) return completion("disabled");
        ExportArchiveRecord record;
        if (!succeeds([&] {
                record = builder();
                record.validate();
            }))
            return unrecorded();
        if (!succeeds([&] { pending_.save(record); })) {
            if (succeeds([&] { archive_.save(record); })) return completion("archived", record.id);
            return unrecorded();
        }
        if (!succeeds([&] { archive_.save(record); }))
            return completion("pending", record.id, ExportArchiveCompletion::pendingWarning);
        succeeds([&] { pending_.removePending(record); });
        return completion("archived", record.id);
    } catch (...) {
        return unrecorded();  // only an allocation can get here
    }
}

std::string ExportArchiver::reviewStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                         const std::optional<PDFPageArrangement>& arrangement) {
    std::vector<PDFPageArrangement::Item> pages =
        arrangement ? arrangement->pages : PDFPageArrangement::identity(job.key.fingerprint, job.pageCount).pages;
    std::vector<PDFPageArrangement::Item> kept;
    for (auto& item : pages) {
        bool removedPaste = item.copied && item.copied->removed;
        bool removedOriginal = !item.copied && !item.blank && review.removedPages.count(item.sourcePage);
        if (!removedPaste && !removedOriginal) kept.push_back(std::move(item));
    }
    return reviewStatus(job, review, kept);
}

std::string ExportArchiver::reviewStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                         const std::vector<PDFPageArrangement::Item>& pages) {
    if (pages.empty()) return "pending";
    std::set<int64_t> unresolved;
    for (const auto& issue : review.issues)
        if (issue.resolution == AnalysisIssue::Resolution::pending) unresolved.insert(issue.page);
    for (const auto& item : pages) {
        if (item.blank) continue;
        if (item.copied) {
            bool pendingIssue = false;
            for (const auto& issue : item.copied->issues) pendingIssue = pendingIssue || issue.resolution == "pending";
            if (!item.copied->reviewed || pendingIssue) return "pending";
            continue;
        }
        if (!job.analyzedPages.count(item.sourcePage) || !review.reviewed.count(item.sourcePage) ||
            unresolved.count(item.sourcePage))
            return "pending";
    }
    return "reviewed";
}

ExportArchiveRetry ExportArchiveStore::retryPending(const ExportArchiver& archiver, std::stop_token stop) {
    ExportArchiveListing listing = archiver.pendingStore().list(std::nullopt, std::nullopt, stop);
    ExportArchiveRetry retry;
    for (const ExportArchiveRecord& record : listing.records) {
        if (registerPending(archiver, record, stop))
            retry.results.push_back(completion("archived", record.id));
        else
            retry.results.push_back(completion("pending", record.id, ExportArchiveCompletion::retryWarning));
    }
    retry.invalidRecords = std::move(listing.invalidRecords);
    return retry;
}

}  // namespace velvane::core
