#include "VelvaneCore/jobs/NewDocumentJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>


#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

UUID requireUUID(const nlohmann::json& object, const char* key) {
    std::optional<UUID> id = UUID::parse(jsonfields::requireString(object, key));
    if (!id) throw JSONFieldError(std::string(key) + " is not a UUID");
    return *id;
}

const nlohmann::json& requireArray(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = jsonfields::require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string(key) + " is not an array");
    return value;
}

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("journal record is not an object");
}

}  // namespace

namespace initialization {

Header Header::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    return Header{jsonfields::requireInt(value, "version")};
}

nlohmann::json Intent::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const InitializationWrite& write : files) list.push_back(write.toJSON());
    nlohmann::json object = {{"version", version}, {"id", id.uuidString()}, {"job", job.toJSON()}, {"files", list}};
    if (archive) object["archive"] = archive->toJSON();
    return object;
}

Intent Intent::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    Intent intent;
    intent.version = jsonfields::requireInt(value, "version");
    intent.id = requireUUID(value, "id");
    intent.job = DocumentJob::fromJSON(jsonfields::require(value, "job"));
    for (const auto& entry : requireArray(value, "files")) intent.files.push_back(InitializationWrite::fromJSON(entry));
    auto archive = value.find("archive");
    if (archive != value.end() && !archive->is_null()) intent.archive = ExportArchiveRecord::fromJSON(*archive);
    return intent;
}

std::optional<fs::path> GroupIntent::folderPath() const { return fileurl::decode(folder); }

nlohmann::json GroupIntent::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Intent& part : parts) list.push_back(part.toJSON());
    return {{"version", version}, {"id", id.uuidString()}, {"folder", folder}, {"parts", list}};
}

GroupIntent GroupIntent::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    GroupIntent group;
    group.version = jsonfields::requireInt(value, "version");
    group.id = requireUUID(value, "id");
    group.folder = jsonfields::requireString(value, "folder");
    for (const auto& entry : requireArray(value, "parts")) group.parts.push_back(Intent::fromJSON(entry));
    return group;
}

std::string encode(const Intent& intent) { return CanonicalJSON::write(intent.toJSON()); }
std::string encode(const GroupIntent& group) { return CanonicalJSON::write(group.toJSON()); }

nlohmann::json parseJournal(std::string_view bytes) {
    try {
        return CanonicalJSON::parse(bytes);
    } catch (const std::exception& error) {
        throw JSONFieldError(std::string("journal is not JSON: ") + error.what());
    }
}


std::string jobPath(const std::string& fingerprint) { return "Jobs/document-" + digest::fileKey(fingerprint) + ".json"; }

std::string analysisPath(const std::string& fingerprint, const std::string& configuration) {
    return "Progress/" + FileDigest::sha256Hex(fingerprint + "|" + configuration) + ".analysis.json";
}

std::string reviewPath(const std::string& fingerprint, const std::string& configuration) {
    return "Progress/" + FileDigest::sha256Hex(fingerprint + "|" + configuration) + ".review.json";
}

std::string outlinePath(const std::string& fingerprint) { return "Outlines/" + digest::fileKey(fingerprint) + ".json"; }

std::string historyRecordPath(const std::string& fingerprint) {
    return "History/" + digest::fileKey(fingerprint) + "/record.json";
}

std::string historyEventPath(const std::string& fingerprint, const UUID& id) {
    return "History/" + digest::fileKey(fingerprint) + "/Events/" + id.uuidString() + ".json";
}

int64_t recordSizeLimit(std::string_view path) {
    if (path.starts_with("Progress/")) return 268'435'456;
    if (path.find("/Events/") != std::string_view::npos) return 268'435'456;
    if (path.starts_with("Projects/")) return 67'108'864;
    if (path.starts_with("Outlines/")) return 2'097'152;
    return 1'048'576;
}

fs::path pendingJournalURL(const fs::path& root) { return root / pendingJournalName; }
fs::path recoveryJournalURL(const fs::path& root) { return root / recoveryJournalName; }

fs::path stagedOriginalURL(const fs::path& root, const UUID& id) {
    return root / (".new-document-" + id.uuidString() + ".pdf");
}

bool isStagedOriginalName(const std::string& name) {
    const std::string prefix = ".new-document-";
    const std::string suffix = ".pdf";
    if (name.size() != prefix.size() + 36 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    return UUID::parse(name.substr(prefix.size(), 36)).has_value();
}

void writeJournal(std::string_view bytes, const fs::path& root) {
    if (static_cast<int64_t>(bytes.size()) > journalLimit) throw RedactError("新工作交易過大。");
    (void)journalFileExists(recoveryJournalURL(root));
    LocalStateFiles::write(bytes, recoveryJournalURL(root));
    PrivateFiles::writeNew(bytes, pendingJournalURL(root));
    // The journal's name must survive a crash as surely as its content.
    files::syncDirectory(root);
}

bool journalFileExists(const fs::path& file) {
    struct stat info{};
    if (::lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        throw RedactError("無法檢查工作恢復紀錄。");
    }
    if (S_ISREG(info.st_mode)) return true;
    throw RedactError("工作恢復紀錄必須是一般檔案，不能使用連結。");
}

void clearJournal(const fs::path& root) {
    bool recoveryExists = journalFileExists(recoveryJournalURL(root));
    fs::path pending = pendingJournalURL(root);
    if (::unlink(pending.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "remove " + pending.string());
    files::syncDirectory(root);
    if (recoveryExists) {
        fs::path recovery = recoveryJournalURL(root);
        if (::unlink(recovery.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "remove " + recovery.string());
    }
}

std::vector<InitializationWrite> groupWrites(const GroupIntent& group) {
    std::vector<InitializationWrite> writes;
    for (const Intent& part : group.parts) {
        for (const InitializationWrite& write : part.files) {
            if (write.path != catalogPath) writes.push_back(write);
        }
    }
    if (!group.parts.empty()) {
        for (const InitializationWrite& write : group.parts.front().files) {
            if (write.path == catalogPath) {
                writes.push_back(write);
                break;
            }
        }
    }
    return writes;
}

void removeStagedParts(bool done, const std::vector<Intent>& intents, const fs::path& root) {
    if (done) return;
    for (const Intent& intent : intents) {
        std::error_code ignored;
        fs::remove(stagedOriginalURL(root, intent.id), ignored);
    }
}

void removeUnreferencedStagedOriginals(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        if (!isStagedOriginalName(path.filename().string())) continue;
        struct stat info{};
        // Only plain files: a link or folder under that name is not ours to remove.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlink(path.c_str());
    }
}

}  // namespace initialization
}  // namespace velvane::core
