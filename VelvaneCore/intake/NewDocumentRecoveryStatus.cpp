#include "VelvaneCore/intake/NewDocumentRecoveryStatus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/NewDocumentJournal.h"
#include "VelvaneCore/jobs/NewDocumentJournalValidation.h"
#include "VelvaneCore/jobs/NewDocumentRollForward.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

nlohmann::json InitializationRecoveryStatus::toJSON() const {
    return {{"state", state},
            {"snapshot", snapshot},
            {"canRetry", canRetry},
            {"canRestoreBackup", canRestoreBackup},
            {"files", files},
            {"message", message},
            {"containsPersonalData", containsPersonalData},
            {"readable", readable}};
}

InitializationRecoveryStatus InitializationRecoveryStatus::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("recovery status is not an object");
    InitializationRecoveryStatus status;
    status.state = jsonfields::requireString(value, "state");
    status.snapshot = jsonfields::requireString(value, "snapshot");
    status.canRetry = jsonfields::requireBool(value, "canRetry");
    status.canRestoreBackup = jsonfields::requireBool(value, "canRestoreBackup");
    const nlohmann::json& list = jsonfields::require(value, "files");
    if (!list.is_array()) throw JSONFieldError("files is not an array");
    for (const auto& name : list) {
        if (!name.is_string()) throw JSONFieldError("file name is not text");
        status.files.push_back(name.get<std::string>());
    }
    status.message = jsonfields::requireString(value, "message");
    status.containsPersonalData = jsonfields::requireBool(value, "containsPersonalData");
    status.readable = jsonfields::requireBool(value, "readable");
    return status;
}

namespace initialization {

namespace {

constexpr const char* gateFileName = "new-document.gate";
constexpr const char* changedMessage = "工作紀錄已變更，請重新檢查後再恢復。";
constexpr const char* restoreRefused = "恢復副本無效或工作紀錄已變更，請重新檢查。";

struct JournalFiles {
    std::optional<std::string> pending;
    std::optional<std::string> recovery;
};

JournalFiles readJournalFiles(const fs::path& root) {
    JournalFiles files;
    if (journalFileExists(pendingJournalURL(root))) files.pending = PrivateFiles::read(pendingJournalURL(root), journalLimit);
    if (!files.pending) return files;
    if (journalFileExists(recoveryJournalURL(root)))
        files.recovery = PrivateFiles::read(recoveryJournalURL(root), journalLimit);
    return files;
}

std::string lastComponent(const std::string& sourceURL) {
    std::optional<fs::path> path = fileurl::decode(sourceURL);
    return path ? path->filename().string() : "";
}

InitializationRecoveryStatus statusOf(const JournalFiles& files) {
    InitializationRecoveryStatus status;
    if (!files.pending) {
        status.state = "none";
        status.snapshot = "missing";
        status.message = "沒有待恢復的新工作。";
        return status;
    }
    status.snapshot = journalSnapshot(*files.pending, files.recovery);
    if (std::optional<JournalSummary> pending = journalSummary(files.pending)) {
        status.state = "pending";
        status.canRetry = true;
        status.files = pending->files;
        status.message = "有一筆尚未完成的新工作。可重試恢復；若輸出或案件資料已變更，不會覆寫。";
    } else if (std::optional<JournalSummary> copy = journalSummary(files.recovery)) {
        status.state = "damaged";
        status.canRestoreBackup = true;
        status.files = copy->files;
        status.message = "工作交易紀錄無法讀取，但有有效的本機恢復副本。請核對下列文件，修復前會保留損壞原檔。";
    } else {
        status.state = "unrecoverable";
        status.message =
            "工作交易紀錄無法讀取，且沒有有效恢復副本。請保留資料夾供人工檢查；不會刪除紀錄或重新覆寫文件。";
    }
    return status;
}

struct GateCloser {
    InitializationAccess& gate;
    ~GateCloser() { gate.close(); }
};

// InitializationRecovery in the data folder, link-checked and owner-only (older folders too).
fs::path prepareRecoveryFolder(const fs::path& root) {
    fs::path folder = storeroot::standardized(root / recoveryFolderName);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    storeroot::validate(folder, ec ? folder : resolved);
    createOwnerOnlyDirectories(folder);
    if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "chmod");
    return folder;
}

void removeJournalFile(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "remove " + file.string());
}

}  // namespace

std::optional<JournalSummary> journalSummary(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    try {
        nlohmann::json value = parseJournal(*bytes);
        if (Header::fromJSON(value).version == 2) {
            GroupIntent group = GroupIntent::fromJSON(value);
            validateGroup(group);
            JournalSummary summary{group.id, {}};
            for (const Intent& part : group.parts) summary.files.push_back(lastComponent(part.job.key.source));
            return summary;
        }
        Intent intent = Intent::fromJSON(value);
        validateIntent(intent);
        return JournalSummary{intent.id, {lastComponent(intent.job.key.source)}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string journalSnapshot(const std::string& pending, const std::optional<std::string>& recovery) {
    return sha256Hex(sha256Hex(pending) + ":" + (recovery ? sha256Hex(*recovery) : std::string("missing")));
}

InitializationRecoveryStatus assessRecovery(const fs::path& root) { return statusOf(readJournalFiles(root)); }

InitializationRecoveryStatus recoveryStatus(const fs::path& root) {
    InitializationAccess gate = DocumentInitialization::openGateFile(root / gateFileName, false);
    GateCloser closer{gate};
    return assessRecovery(root);
}

InitializationRecoveryStatus recover(const std::string& snapshot, bool useBackup, const fs::path& root) {
    InitializationAccess gate = DocumentInitialization::openGateFile(root / gateFileName, true);
    GateCloser closer{gate};
    InitializationRecoveryStatus status = assessRecovery(root);
    if (status.snapshot != snapshot) throw RedactError(changedMessage);
    if (!useBackup) {
        if (!status.canRetry) throw RedactError("目前沒有可直接重試的新工作。");
    } else {
        if (!status.canRestoreBackup) throw RedactError(restoreRefused);
        if (!journalFileExists(pendingJournalURL(root)) || !journalFileExists(recoveryJournalURL(root)))
            throw RedactError(restoreRefused);
        std::string pending = PrivateFiles::read(pendingJournalURL(root), journalLimit);
        std::string copy = PrivateFiles::read(recoveryJournalURL(root), journalLimit);
        if (journalSnapshot(pending, copy) != snapshot) throw RedactError(restoreRefused);
        fs::path folder = prepareRecoveryFolder(root);
        PrivateFiles::writeNew(pending, folder / ("damaged-" + UUID::random().uuidString() + ".json"));
        files::syncDirectory(folder);
        LocalStateFiles::write(copy, pendingJournalURL(root));
    }
    recoverPending(root, nullptr);
    return assessRecovery(root);
}

InitializationRecoveryStatus setAsideDamagedJournal(const std::string& snapshot, bool confirmed, const fs::path& root) {
    if (!confirmed) throw RedactError("請先確認要將無法讀取的工作交易紀錄移至恢復資料夾。");
    InitializationAccess gate = DocumentInitialization::openGateFile(root / gateFileName, true);
    GateCloser closer{gate};
    JournalFiles files = readJournalFiles(root);
    InitializationRecoveryStatus status = statusOf(files);
    if (status.snapshot != snapshot) throw RedactError(changedMessage);
    if (status.state != "damaged" && status.state != "unrecoverable")
        throw RedactError("目前沒有無法讀取的工作交易紀錄。");
    // Copies first, removals last: a failure on the way leaves the journal where it was.
    fs::path folder = prepareRecoveryFolder(root);
    std::string stem = UUID::random().uuidString();
    PrivateFiles::writeNew(*files.pending, folder / ("damaged-" + stem + ".json"));
    if (files.recovery) PrivateFiles::writeNew(*files.recovery, folder / ("recovery-" + stem + ".json"));
    files::syncDirectory(folder);
    removeJournalFile(pendingJournalURL(root));
    if (files.recovery) removeJournalFile(recoveryJournalURL(root));
    files::syncDirectory(root);
    return assessRecovery(root);
}

}  // namespace initialization
}  // namespace velvane::core
