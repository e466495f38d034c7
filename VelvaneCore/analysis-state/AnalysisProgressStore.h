#pragma once
// Per-document analysis state between runs: in the progress folder, one file per record kind
// and analysis key, "<stem>.<kind>.json", each an envelope {"key","value","version"}.
// Every read and write passes the shared new-document gate; writers also hold the document's
// work lease, and review operations the per-document review lock. Guards never wait.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedRecognition.h"
#include "VelvaneCore/records/TextAnalysisProgress.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core {

struct DocumentJob;
struct SavedDocumentReview;

struct ProgressFolderEntry {
    std::filesystem::path url;
    std::optional<std::filesystem::file_time_type> modified;  // content modification date
};

class AnalysisProgressStore {
public:
    static constexpr uint64_t recordSizeLimit = 268435456;  // 256 MiB
    static constexpr const char* analysisKind = "analysis";
    static constexpr const char* reviewKind = "review";
    static constexpr const char* textKind = "text";
    static constexpr const char* oversizeMessage = "分析進度超過 256 MB 上限。";

    std::filesystem::path directory;
    // Where the processing history lives; present only for the default folder.
    std::optional<std::filesystem::path> historyDirectory;
    // The case catalog that saved reviews follow: the one given, else the default one for the
    // default folder.
    std::optional<std::filesystem::path> projectsDirectory;
    std::shared_ptr<DocumentWorkLease> lease;

    // Without a folder: Progress, History and Projects in the data folder. Touches no file.
    explicit AnalysisProgressStore(std::optional<std::filesystem::path> directory = std::nullopt,
                                   std::optional<std::filesystem::path> projects = std::nullopt,
                                   std::shared_ptr<DocumentWorkLease> lease = nullptr);
    AnalysisProgressStore withLease(std::shared_ptr<DocumentWorkLease> newLease) const;

    static std::string fileStem(const AnalysisCheckpointKey& key) { return key.fileStem(); }
    // The data folder whose gate the store takes (parent of Jobs/Progress/Projects/History/Outlines).
    std::filesystem::path gateRoot() const;
    // The data folder whose work leases the store takes (parent of Progress/Jobs).
    std::filesystem::path leaseRoot() const;
    std::filesystem::path recordPath(const AnalysisCheckpointKey& key, std::string_view kind) const;
    std::filesystem::path reviewLockPath(const AnalysisCheckpointKey& key) const;

    // Under the shared gate: every entry of the progress folder with its modification date, hidden
    // names included, in listing order; empty when the folder does not exist.
    std::vector<ProgressFolderEntry> progressFolderEntries() const;

    // Writers for callers that hold the document's work lease.
    void writeEnvelope(const PDFAnalysisProgress& progress, const AnalysisCheckpointKey& key,
                       std::string_view kind) const;
    // The review record of the review's key, with the version its content asks for.
    void writeReviewEnvelope(const SavedDocumentReview& review) const;
    void writeReviewEnvelope(const SavedDocumentReview& review, const AnalysisCheckpointKey& key) const;
    // Another payload (text progress) in its JSON form; written with version 2.
    void writeEnvelope(const nlohmann::json& payload, const AnalysisCheckpointKey& key, std::string_view kind) const;
    // Any payload with an explicit envelope version (reviews choose 2, 3 or 4).
    void writeEnvelope(const nlohmann::json& payload, int64_t version, const AnalysisCheckpointKey& key,
                       std::string_view kind) const;

    // The canonical envelope bytes: sorted keys, compact, "/" escaped. The key's own check runs.
    static std::string encodeEnvelope(int64_t version, const AnalysisCheckpointKey& key, nlohmann::json value);
    // Throws oversizeMessage above recordSizeLimit bytes; exactly the limit is allowed.
    static void checkEnvelopeSize(uint64_t encodedBytes);

    // Decode-only views of an envelope: its key, or only its key's fingerprint.
    static AnalysisCheckpointKey decodeHeader(const nlohmann::json& envelope);
    static std::string decodeFingerprintHeader(const nlohmann::json& envelope);
    // The "key" member of a stored envelope. A sorted envelope puts the key first, so only the
    // file's beginning is read; other layouts are read whole. Safe-read rules and limit apply.
    static nlohmann::json readEnvelopeKey(const std::filesystem::path& file, uint64_t limit = recordSizeLimit);

    // Guards.
    // The body runs as a transaction of the given lease, or of one opened (and closed) for it.
    template <typename Body>
    static auto withWorkLease(const std::string& fingerprint, const std::filesystem::path& directory,
                              const std::shared_ptr<DocumentWorkLease>& lease, Body&& body) {
        return DocumentWorkLease::withLease(fingerprint, directory, lease, std::forward<Body>(body));
    }

    // Shared gate, then the document's work lease; the body gets the lease in use.
    template <typename Body>
    auto withGateAndLease(const AnalysisCheckpointKey& key, Body&& body) const
        -> std::invoke_result_t<Body, const std::shared_ptr<DocumentWorkLease>&> {
        InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
        struct Closer {
            InitializationAccess& gate;
            ~Closer() { gate.close(); }
        } closer{gate};
        return withWorkLease(key.fingerprint, leaseRoot(), lease, std::forward<Body>(body));
    }

    // Shared gate, work lease and the review lock of the key.
    template <typename Body>
    auto withReviewLock(const AnalysisCheckpointKey& key, Body&& body) const -> std::invoke_result_t<Body> {
        return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>&) {
            return lockReview(key, std::forward<Body>(body));
        });
    }

    // The review lock alone (called inside the lease).
    template <typename Body>
    auto lockReview(const AnalysisCheckpointKey& key, Body&& body) const -> std::invoke_result_t<Body> {
        FileLock held = acquireReviewLock(key);
        return std::forward<Body>(body)();
    }

    // ---- Reading saved records (guards as each operation says).
    // One stored record of a key and kind: the canonical "<stem>.<kind>.json", else the newest
    // older-form file ending in "-<stem>.<kind>". Nothing when there is none; a record that cannot
    // be read, has another version or another key throws the unreadable-progress message.
    struct StoredEnvelope {
        int64_t version = 0;
        AnalysisCheckpointKey key;
        nlohmann::json value;
        std::filesystem::path file;
        bool canonical = false;
    };
    static constexpr const char* unreadableMessage =
        "本機進度無法讀取，請保留紀錄並檢查磁碟；必要時使用「清除本文件暫存」後重新分析。";
    std::optional<StoredEnvelope> readEnvelope(const AnalysisCheckpointKey& key, std::string_view kind,
                                               const std::set<int64_t>& versions) const;
    // The analysis record as stored (no inner-key check, no rewrite).
    std::optional<PDFAnalysisProgress> readStoredAnalysisEnvelope(const AnalysisCheckpointKey& key) const;
    // The analysis record re-pointed at the key's source; an older-form record is rewritten once.
    std::optional<PDFAnalysisProgress> readAnalysisEnvelope(const AnalysisCheckpointKey& key) const;
    std::optional<SavedDocumentReview> readReviewEnvelope(const AnalysisCheckpointKey& key) const;
    std::optional<TextAnalysisProgress> readTextEnvelope(const AnalysisCheckpointKey& key) const;
    // Gate and lease around readAnalysisEnvelope.
    std::optional<PDFAnalysisProgress> loadAnalysisProgress(const AnalysisCheckpointKey& key) const;
    std::optional<PDFAnalysisProgress> loadAnalysisProgress(const DocumentJob& job) const;
    // Which text-coordinate versions the document's saved text and review records use.
    TextProgressCensus loadTextProgress(const std::string& fingerprint, std::stop_token stop = {}) const;
    // Refuses fresh text work over a text review whose job record was lost.
    void requireTextProgress(const std::string& fingerprint) const;
    static void sortNewestFirst(std::vector<std::filesystem::path>& files);
    static bool isNewer(const std::filesystem::path& first, const std::filesystem::path& second);

    // ---- Saving the review (review lock); ReviewConflict when another writer came first.
    SavedDocumentReview saveReview(const SavedDocumentReview& review) const;
    SavedDocumentReview writeReviewIfUnchanged(const SavedDocumentReview& review) const;
    std::optional<SavedDocumentReview> refreshReview(const AnalysisCheckpointKey& key) const;
    std::optional<SavedDocumentReview> reconcileStoredReview(const AnalysisCheckpointKey& key) const;
    void checkReviewRevision(const SavedDocumentReview& review) const;
    void checkReviewRevisionUnderLock(const SavedDocumentReview& review) const;
    // The job's stored review brought up to date (refreshReview of the job's key).
    std::optional<SavedDocumentReview> loadSavedReview(const DocumentJob& job) const;

    // ---- Saving and clearing analysis progress.
    void saveAnalysisProgress(const PDFAnalysisProgress& progress) const;
    void writeAnalysisProgress(const PDFAnalysisProgress& progress) const;
    void saveTextProgress(const TextAnalysisProgress& progress) const;
    void writeTextProgress(const TextAnalysisProgress& progress) const;
    // Deletes every saved analysis, review and text record of the source's current content and
    // its job record; the history is kept and records the clearing.
    void clearSavedProgress(const std::filesystem::path& source) const;
    void deleteSavedProgress(const std::shared_ptr<DocumentWorkLease>& lease, const std::string& fingerprint,
                             const std::filesystem::path& source) const;
    static void removeFileIfPresent(const std::filesystem::path& file);

    // ---- Guarded reads and saved-work lookups (never write).
    std::optional<SavedDocumentReview> loadReview(const AnalysisCheckpointKey& key) const;
    std::optional<SavedDocumentReview> loadReview(const DocumentJob& job) const;
    std::optional<PDFAnalysisProgress> loadStoredAnalysisProgress(const AnalysisCheckpointKey& key) const;
    std::optional<TextAnalysisProgress> loadTextAnalysisProgress(const AnalysisCheckpointKey& key) const;
    std::optional<TextAnalysisProgress> readTextAnalysisProgress(const AnalysisCheckpointKey& key) const;
    SavedRecognition loadSavedRecognition(const AnalysisCheckpointKey& key) const;
    SavedRecognition readSavedRecognition(const AnalysisCheckpointKey& key) const;
    bool hasSavedProgress(const std::string& fingerprint) const;
    bool findSavedProgress(const std::string& fingerprint) const;
    // The key of the newest saved analysis of a fingerprint; `cache` maps file names to keys.
    std::optional<AnalysisCheckpointKey> latestAnalysisKey(const std::string& fingerprint,
                                                           std::map<std::string, AnalysisCheckpointKey>& cache,
                                                           std::stop_token stop = {}) const;
    std::optional<PDFAnalysisProgress> loadLatestAnalysisProgress(const std::filesystem::path& source,
                                                                  const std::string& fingerprint) const;
    std::optional<PDFAnalysisProgress> loadPDFProgress(const std::filesystem::path& source,
                                                       const std::string& fingerprint) const {
        return loadLatestAnalysisProgress(source, fingerprint);
    }
    // Takes its own work lease on the document in that data folder.
    static SavedWork savedWork(const std::string& fingerprint, const std::filesystem::path& dataFolder,
                               bool isImage);

private:
    FileLock acquireReviewLock(const AnalysisCheckpointKey& key) const;
};

}  // namespace velvane::core
