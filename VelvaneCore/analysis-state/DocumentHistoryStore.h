#pragma once
// The processing history of every document, keyed by content fingerprint: History/<K>/record.json,
// History/<K>/Events/<id>.json and History/<K>/.lock, K being the SHA-256 of the fingerprint text.
// Every operation holds the data folder's new-document gate shared; writers of one document are
// serialised by its .lock (waited for); every file is replaced whole by an atomic rename.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/DocumentHistoryRecord.h"

namespace velvane::core {

class PDFAnalysisProgress;
struct SavedDocumentReview;

class DocumentHistoryStore {
public:
    // A record embeds the job, which may itself reach the job store's 1 MiB, plus the sources and the
    // last output: reading with the job's own limit would lock a large document's history for good.
    static constexpr int64_t recordLimit = 4 * 1'048'576;
    static constexpr int64_t eventLimit = 268'435'456;

    using RecordUpdate = std::function<void(DocumentHistoryRecord&)>;

    // Without a folder: History in the data folder. Touches nothing on disk.
    explicit DocumentHistoryStore(std::optional<std::filesystem::path> directory = std::nullopt);
    const std::filesystem::path& directory() const { return directory_; }

    std::filesystem::path folder(const std::string& fingerprint) const;

    // Readers (gate only).
    std::optional<DocumentHistoryRecord> readRecord(const std::string& fingerprint) const;
    // Every stored record, latest update first. A record that cannot be read is left out here,
    // so one damaged document never hides the others; readRecord still reports it.
    std::vector<DocumentHistoryRecord> loadRecord() const;
    // The stored records, then one entry per document that has only a job in the job store.
    std::vector<DocumentHistoryRecord> records() const;
    // The document's events, earliest first; a damaged event file of the document fails the call.
    std::vector<DocumentHistoryEvent> events(const std::string& fingerprint) const;

    // The write protocol: the key's source joins the record, the event (if any) is stored.
    void append(const AnalysisCheckpointKey& key, const std::optional<DocumentHistoryEvent>& event) const;
    // As append, and the record loses its job.
    void appendClearing(const AnalysisCheckpointKey& key, const std::optional<DocumentHistoryEvent>& event) const;
    // As append, and the update changes the record just before it is written.
    void appendOutput(const AnalysisCheckpointKey& key, const std::optional<DocumentHistoryEvent>& event,
                      const RecordUpdate& update) const;

    void recordJob(const DocumentJob& job) const;
    void recordResume(const DocumentJob& job) const;
    void recordExport(const DocumentJob& job, const std::string& outputURL) const;
    // Removes the document's folder with everything in it.
    void clear(const std::string& fingerprint) const;

    // Event builders.
    void recordAnalysis(const PDFAnalysisProgress& progress) const;
    // Records nothing when the review did not change anything the audit shows.
    void recordReview(const SavedDocumentReview& review, const SavedDocumentReview* previous) const;
    void record(const std::string& kind, const std::string& detail, const AnalysisCheckpointKey& key) const;
    void recordClear(const std::filesystem::path& source, const std::string& fingerprint) const;

private:
    enum class Change { plain, clearing, output };
    void write(const AnalysisCheckpointKey& key, const std::optional<DocumentHistoryEvent>& event, Change change,
               const RecordUpdate* update) const;
    std::optional<DocumentHistoryRecord> readRecordFile(const std::string& fingerprint) const;
    std::filesystem::path gateRoot() const;

    std::filesystem::path directory_;
};

}  // namespace velvane::core
