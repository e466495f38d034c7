#pragma once
// The job records of Jobs/document-<file key>.json, one per document; the only writer of them.
// Every operation but the listing holds the new-document gate (shared) and the document's work
// lease; a save refuses changes that would corrupt the document's saved work.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core {

class DocumentJobStore {
public:
    static constexpr int64_t recordLimit = 1'048'576;

    std::filesystem::path directory;
    // The history whose record follows every save; present only for the default folder.
    std::optional<std::filesystem::path> historyDirectory;
    std::shared_ptr<DocumentWorkLease> lease;

    // Without a folder: Jobs in the data folder, with the history beside it. Touches no file.
    explicit DocumentJobStore(std::optional<std::filesystem::path> directory = std::nullopt,
                              std::shared_ptr<DocumentWorkLease> lease = nullptr);
    DocumentJobStore withLease(std::shared_ptr<DocumentWorkLease> newLease) const;

    std::filesystem::path gateRoot() const;
    std::filesystem::path leaseRoot() const;
    std::filesystem::path jobPath(const std::string& fingerprint) const;

    // The record of a fingerprint, or none.
    std::optional<DocumentJob> job(const std::string& fingerprint) const;
    // The record of the document at a file, re-bound to that file and saved again; for the
    // default store also one rebuilt from legacy analysis progress; or none.
    std::optional<DocumentJob> jobFor(const std::filesystem::path& source) const;
    // As jobFor; throws "找不到此內容的處理進度，請先 analyze。" when there is none.
    DocumentJob requireJob(const std::filesystem::path& source) const;
    void save(const DocumentJob& job) const;
    // Every readable record of the folder, newest file first. Files that are not job records
    // (damaged, foreign, oversized) are passed over so that one of them never hides the rest.
    std::vector<DocumentJob> allJobs() const;
    std::vector<DocumentJob> jobs() const { return allJobs(); }
    // Deletes every record of the document at a file.
    void removeJobs(const std::filesystem::path& source) const;
    void removeJob(const std::filesystem::path& source) const { removeJobs(source); }

private:
    std::optional<DocumentJob> readJobFile(const std::filesystem::path& file) const;
    std::optional<DocumentJob> lookUp(const std::string& fingerprint, bool requireIdentity) const;
    std::vector<DocumentJob> scanJobs() const;
    std::optional<DocumentJob> rebuildLegacy(const std::filesystem::path& source, const std::string& fingerprint,
                                             const std::shared_ptr<DocumentWorkLease>& inUse) const;
    void writeChecked(const DocumentJob& job) const;
};

}  // namespace velvane::core
