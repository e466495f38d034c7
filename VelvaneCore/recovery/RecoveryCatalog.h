#pragma once
// The restore sources the system knows: one record per catalogued restore file under
// RecoveryIndex ("<sha256(path)>.json"), plus one derived source per case. Matching a returned
// document against them, restoring an edited copy, and Agent approvals live here too.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/codebook/RecoveryPayload.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/DocumentHistoryRecord.h"
#include "VelvaneCore/recovery/RestoreApproval.h"

namespace velvane::core {

struct TextDocument;

struct RecoveryRecord {
    std::string id;  // "archive:<name key>" or "project:<UUID>"
    std::optional<std::filesystem::path> archive;
    std::optional<UUID> projectID;
    std::string label;
    std::set<std::string> tokens;
    std::optional<std::string> archiveHash;
    std::optional<std::string> outputHash;
    bool encrypted = false;
    double createdAt = 0;  // seconds since 2001
    bool operator==(const RecoveryRecord&) const = default;

    std::string encoded() const;
    static RecoveryRecord decode(std::string_view bytes);  // throws
};

struct RecoveryCandidate {
    RecoveryRecord record;
    int64_t matched = 0;
    int64_t total = 0;
    bool available = false;
    bool exact = false;

    const std::string& id() const { return record.id; }
    bool isComplete() const { return available && total > 0 && matched == total; }
    int rank() const;
    bool hasReadableToken() const;
    std::string summary() const;
};

struct RecoverySource {
    std::vector<RecoveryEntry> entries;
    std::optional<CaseProject> project;
    std::string bindingHash;
};

struct RecoveryCatalog {
    static constexpr int64_t recordLimit = 4'194'304;
    static constexpr int64_t fileLimit = 134'217'728;
    static constexpr size_t scanLimit = 500;
    static constexpr const char* noUniqueSourceMessage = "沒有唯一且完整符合的對照，請在介面確認還原來源。";
    static constexpr const char* bindingChangedMessage = "還原對照已變更，請重新確認。";
    static constexpr const char* approvalChangedMessage = "文件或還原對照已變更，請重新核對來源。";

    std::filesystem::path root;
    // The records of the history store (which lives above this folder); none when unset. A
    // throwing provider counts as no records.
    std::function<std::vector<DocumentHistoryRecord>()> historyRecords;

    explicit RecoveryCatalog(std::filesystem::path folder,
                             std::function<std::vector<DocumentHistoryRecord>()> history = {})
        : root(std::move(folder)), historyRecords(std::move(history)) {}

    std::filesystem::path dataRoot() const { return root.parent_path(); }
    std::filesystem::path approvalsFolder() const { return dataRoot() / "RestoreApprovals"; }
    // SHA-256 of the standardised path: the record's file name stem.
    static std::string nameKey(const std::filesystem::path& restoreFile);
    static bool isRestoreFileName(const std::filesystem::path& path);

    void registerFile(const std::filesystem::path& restoreFile, const std::optional<RecoveryPayload>& payload,
                      const std::optional<std::string>& label, const std::optional<UUID>& projectID) const;
    void importFolder(const std::filesystem::path& folder) const;
    std::vector<RecoveryRecord> records(bool scan) const;

    // Matching.
    static std::set<std::string> documentTokens(const TextDocument& document);
    std::vector<RecoveryCandidate> candidates(const std::optional<std::filesystem::path>& document) const;
    std::vector<RecoveryCandidate> candidates(const std::optional<std::filesystem::path>& document,
                                              const std::optional<std::string>& data) const;
    static std::optional<std::string> automaticChoice(const std::vector<RecoveryCandidate>& candidates);
    RecoverySource loadSource(const RecoveryCandidate& candidate, std::string_view password) const;
    // The refilled bytes and the case that owns the source.
    std::pair<std::string, std::optional<CaseProject>> restore(const std::filesystem::path& document,
                                                               const std::string& data, const std::string& candidate,
                                                               std::string_view password) const;

    // Approvals.
    RestoreApproval makeApproval(const std::filesystem::path& document, const std::string& candidateID) const;
    void confirmApproval(const RestoreApproval& approval, const std::filesystem::path& document) const;
    void revokeApproval(const std::filesystem::path& document) const;
    std::optional<std::string> automaticCandidateID(const std::filesystem::path& document) const;

    // The binding hash of a case source: SHA-256 of its entries sorted by token, as JSON.
    static std::string caseBindingHash(std::vector<RecoveryEntry> entries);

private:
    std::vector<RecoveryRecord> storedRecords() const;
    std::vector<DocumentHistoryRecord> history() const;
};

}  // namespace velvane::core
