#include "VelvaneCore/recovery/RecoveryCatalog.h"

#include <map>

#include <nlohmann/json.hpp>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

fs::path standardised(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::vector<fs::path> restoreFilesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    for (auto end = fs::directory_iterator(); it != end && found.size() < RecoveryCatalog::scanLimit;
         it.increment(ec)) {
        if (ec) break;
        if (RecoveryCatalog::isRestoreFileName(it->path())) found.push_back(it->path());
    }
    return found;
}

RecoveryRecord caseSource(const CaseProject& project) {
    RecoveryRecord record;
    record.id = "project:" + project.id.uuidString();
    record.projectID = project.id;
    record.label = "案件：" + project.name;
    for (const auto& identity : project.identities) record.tokens.insert(identity.token);
    record.createdAt = project.updatedAt;
    return record;
}

}  // namespace

std::string RecoveryRecord::encoded() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    if (archive) object["archive"] = fileurl::encode(*archive);
    if (projectID) object["projectID"] = projectID->uuidString();
    object["label"] = label;
    object["tokens"] = std::vector<std::string>(tokens.begin(), tokens.end());
    if (archiveHash) object["archiveHash"] = *archiveHash;
    if (outputHash) object["outputHash"] = *outputHash;
    object["encrypted"] = encrypted;
    object["createdAt"] = createdAt;
    return object.dump();
}

RecoveryRecord RecoveryRecord::decode(std::string_view bytes) {
    nlohmann::json object = jsonfields::parseRecord(bytes);
    if (!object.is_object()) throw JSONFieldError("record is not an object");
    RecoveryRecord record;
    record.id = jsonfields::requireString(object, "id");
    if (auto archive = jsonfields::optionalString(object, "archive")) {
        auto path = fileurl::decode(*archive);
        if (!path) throw JSONFieldError("archive is not a file URL");
        record.archive = *path;
    }
    if (object.contains("projectID")) record.projectID = jsonfields::requireUUID(object, "projectID");
    record.label = jsonfields::requireString(object, "label");
    const auto& tokens = jsonfields::require(object, "tokens");
    if (!tokens.is_array()) throw JSONFieldError("tokens is not an array");
    for (const auto& token : tokens) {
        if (!token.is_string()) throw JSONFieldError("token is not a string");
        record.tokens.insert(token.get<std::string>());
    }
    record.archiveHash = jsonfields::optionalString(object, "archiveHash");
    record.outputHash = jsonfields::optionalString(object, "outputHash");
    record.encrypted = jsonfields::requireBool(object, "encrypted");
    record.createdAt = jsonfields::requireDouble(object, "createdAt");
    return record;
}

std::string RecoveryCatalog::nameKey(const fs::path& restoreFile) {
    return sha256Hex(standardised(restoreFile).string());
}

bool RecoveryCatalog::isRestoreFileName(const fs::path& path) {
    return unicode::lowercased(path.extension().string()) == ".vvrestore";
}

std::vector<DocumentHistoryRecord> RecoveryCatalog::history() const {
    if (!historyRecords) return {};
    try {
        return historyRecords();
    } catch (const std::exception&) {
        return {};
    }
}

void RecoveryCatalog::registerFile(const fs::path& restoreFile, const std::optional<RecoveryPayload>& payload,
                                   const std::optional<std::string>& label,
                                   const std::optional<UUID>& projectID) const {
    std::string bytes = PrivateFiles::read(restoreFile, fileLimit);
    bool encrypted = RecoveryVault::isSealed(bytes);
    std::optional<RecoveryPayload> working = payload;
    if (!working && !encrypted) working = RecoveryVault::open(bytes, "");
    fs::path recordFile = root / (nameKey(restoreFile) + ".json");
    std::optional<RecoveryRecord> previous;
    try {
        previous = RecoveryRecord::decode(PrivateFiles::read(recordFile, recordLimit));
    } catch (const std::exception&) {
    }
    std::string archiveHash = sha256Hex(bytes);
    if (previous && previous->archiveHash != archiveHash) previous.reset();
    if (previous && !payload && !label && !projectID) return;

    RecoveryRecord record;
    if (label) {
        record.label = *label;
    } else if (previous) {
        record.label = previous->label;
    } else {
        if (working)
            for (const auto& entry : history())
                if (entry.fingerprint == working->originalHash) {
                    if (!entry.sources.empty()) {
                        auto source = fileurl::decode(entry.sources.back());
                        record.label = (source ? *source : fs::path(entry.sources.back())).filename().string();
                    }
                    break;
                }
        if (record.label.empty()) record.label = restoreFile.filename().string();
    }
    record.id = "archive:" + nameKey(restoreFile);
    record.archive = restoreFile;
    record.projectID = projectID ? projectID : (previous ? previous->projectID : std::nullopt);
    if (working) {
        for (const auto& entry : working->entries) record.tokens.insert(entry.token);
        record.outputHash = working->redactedHash;
    } else if (previous) {
        record.tokens = previous->tokens;
        record.outputHash = previous->outputHash;
    }
    record.archiveHash = archiveHash;
    record.encrypted = encrypted;
    record.createdAt = clock::referenceDateNow();
    LocalStateFiles::write(record.encoded(), recordFile);
}

void RecoveryCatalog::importFolder(const fs::path& folder) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (files.size() >= scanLimit) break;
        if (isRestoreFileName(entry.path())) files.push_back(entry.path());
    }
    for (const auto& file : files) {
        try {
            registerFile(file, std::nullopt, std::nullopt, std::nullopt);
        } catch (const std::exception&) {
        }
    }
}

std::vector<RecoveryRecord> RecoveryCatalog::storedRecords() const {
    std::vector<RecoveryRecord> result;
    std::error_code ec;
    if (!fs::exists(root, ec)) return result;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().extension() != ".json") continue;
        try {
            result.push_back(RecoveryRecord::decode(PrivateFiles::read(entry.path(), recordLimit)));
        } catch (const std::exception&) {
        }
    }
    return result;
}

std::vector<RecoveryRecord> RecoveryCatalog::records(bool scan) const {
    std::vector<RecoveryRecord> list = storedRecords();
    if (scan) {
        std::set<fs::path> folders{dataRoot() / "Recovery"};
        for (const auto& entry : history())
            for (const auto& source : entry.sources) {
                auto path = fileurl::decode(source);
                folders.insert((path ? *path : fs::path(source)).parent_path());
            }
        std::set<fs::path> known;
        for (const auto& record : list)
            if (record.archive) known.insert(standardised(*record.archive));
        for (const auto& folder : folders)
            for (const auto& file : restoreFilesIn(folder)) {
                if (known.count(standardised(file))) continue;
                try {
                    registerFile(file, std::nullopt, std::nullopt, std::nullopt);
                } catch (const std::exception&) {
                }
            }
        return records(false);
    }
    try {
        for (const auto& project : ProjectStore(dataRoot() / "Projects").projects()) list.push_back(caseSource(project));
    } catch (const std::exception&) {
    }
    std::map<std::string, size_t> position;
    std::vector<RecoveryRecord> unique;
    for (auto& record : list) {
        auto [it, inserted] = position.emplace(record.id, unique.size());
        if (inserted)
            unique.push_back(std::move(record));
        else
            unique[it->second] = std::move(record);
    }
    return unique;
}

}  // namespace velvane::core
