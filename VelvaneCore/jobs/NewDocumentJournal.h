#pragma once
// The journal of a new-document commit: one file that holds the full new content of every
// record of the new document (and the previous content of the case catalog, the one record it
// replaces). Written before any record is touched, removed only after all are in place, so a
// crash leaves either nothing that matters or a journal whose roll-forward finishes the work.
// Every operation here expects the caller to hold the new-document gate exclusively.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ExportArchiveRecord.h"
#include "VelvaneCore/records/InitializationWrite.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace initialization {

inline constexpr const char* pendingJournalName = "new-document.pending.json";
inline constexpr const char* recoveryJournalName = "new-document.recovery.json";
inline constexpr const char* recoveryFolderName = "InitializationRecovery";
inline constexpr int64_t journalLimit = 536'870'912;  // 512 MiB
inline constexpr int64_t recordReadLimit = 268'435'456;  // 256 MiB

struct Header {
    int64_t version = 0;
    static Header fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

// The journal of one new document.
struct Intent {
    int64_t version = 1;
    UUID id;
    DocumentJob job;
    std::vector<InitializationWrite> files;
    std::optional<ExportArchiveRecord> archive;

    bool operator==(const Intent&) const = default;
    nlohmann::json toJSON() const;
    static Intent fromJSON(const nlohmann::json& value);  // throws JSONFieldError or RedactError
};

// The journal of a split into one or two new documents inside one new folder.
struct GroupIntent {
    int64_t version = 2;
    UUID id;
    std::string folder;  // file URL of the new folder
    std::vector<Intent> parts;

    bool operator==(const GroupIntent&) const = default;
    std::optional<std::filesystem::path> folderPath() const;
    nlohmann::json toJSON() const;
    static GroupIntent fromJSON(const nlohmann::json& value);  // throws JSONFieldError or RedactError
};

// Sorted keys, no whitespace, bytes as Base64.
std::string encode(const Intent& intent);
std::string encode(const GroupIntent& group);
// Parses journal bytes; throws JSONFieldError for anything that is not JSON.
nlohmann::json parseJournal(std::string_view bytes);

// The seven record paths of a new document with fingerprint F, configuration C and intent id I.
std::string jobPath(const std::string& fingerprint);
std::string analysisPath(const std::string& fingerprint, const std::string& configuration);
std::string reviewPath(const std::string& fingerprint, const std::string& configuration);
std::string outlinePath(const std::string& fingerprint);
std::string historyRecordPath(const std::string& fingerprint);
std::string historyEventPath(const std::string& fingerprint, const UUID& id);
// The largest `before` or `after` a record path may carry.
int64_t recordSizeLimit(std::string_view path);

std::filesystem::path pendingJournalURL(const std::filesystem::path& root);
std::filesystem::path recoveryJournalURL(const std::filesystem::path& root);
// <root>/.new-document-<ID>.pdf
std::filesystem::path stagedOriginalURL(const std::filesystem::path& root, const UUID& id);
// True for a name of the staged-PDF form.
bool isStagedOriginalName(const std::string& name);

// Writes the recovery copy, then the pending journal (create-only, 0600, flushed).
void writeJournal(std::string_view bytes, const std::filesystem::path& root);
// True for a regular file, false for nothing; throws for a link or any other kind of file.
bool journalFileExists(const std::filesystem::path& file);
// Removes the pending journal, then the recovery copy.
void clearJournal(const std::filesystem::path& root);
// The non-catalog writes of every part in order, then the catalog write of the first part.
std::vector<InitializationWrite> groupWrites(const GroupIntent& group);
// Removes the staged PDFs of intents whose journal was never written (done == false).
void removeStagedParts(bool done, const std::vector<Intent>& intents, const std::filesystem::path& root);
// Removes every staged PDF of the data folder that no pending journal refers to. Only for a
// holder of the exclusive gate who has checked that no pending journal exists.
void removeUnreferencedStagedOriginals(const std::filesystem::path& root);

}  // namespace initialization
}  // namespace velvane::core
