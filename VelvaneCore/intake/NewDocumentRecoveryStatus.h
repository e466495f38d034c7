#pragma once
// What the user sees and can do about an interrupted new-document commit whose roll-forward
// keeps failing: the state of the journal files, a retry, a restore from the local recovery copy
// and, for a journal that cannot be read at all, setting it aside once the user confirms. A
// snapshot token ties every action to the journal files the user looked at.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct InitializationRecoveryStatus {
    std::string state;  // "none", "pending", "damaged", "unrecoverable"
    std::string snapshot;
    bool canRetry = false;
    bool canRestoreBackup = false;
    std::vector<std::string> files;
    std::string message;
    bool containsPersonalData = true;
    bool readable = false;

    bool operator==(const InitializationRecoveryStatus&) const = default;
    nlohmann::json toJSON() const;
    static InitializationRecoveryStatus fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

namespace initialization {

struct JournalSummary {
    UUID id;
    std::vector<std::string> files;
};

// The transaction and its file names when the bytes are a readable, valid journal.
std::optional<JournalSummary> journalSummary(const std::optional<std::string>& bytes);
std::string journalSnapshot(const std::string& pending, const std::optional<std::string>& recovery);

// Without any lock; for callers that hold the gate.
InitializationRecoveryStatus assessRecovery(const std::filesystem::path& root);
// With the gate held shared.
InitializationRecoveryStatus recoveryStatus(const std::filesystem::path& root);
// Retries the roll-forward, first restoring the recovery copy when useBackup is set; the gate is
// held exclusively throughout. Returns the status afterwards.
InitializationRecoveryStatus recover(const std::string& snapshot, bool useBackup, const std::filesystem::path& root);
// Moves an unreadable pending journal (and its recovery copy) into InitializationRecovery so that
// the data folder opens again. Only with the user's confirmation and for the files they saw.
InitializationRecoveryStatus setAsideDamagedJournal(const std::string& snapshot, bool confirmed,
                                                    const std::filesystem::path& root);

}  // namespace initialization
}  // namespace velvane::core
