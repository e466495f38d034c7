#include "VelvaneCore/recovery/ReadableTokenStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

// The scope's lock, held on a descriptor of its own until the object goes away.
class ScopeLock {
public:
    explicit ScopeLock(const fs::path& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw RedactError("無法鎖定可讀對照表。");
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            throw RedactError("對照表正在使用中。");
        }
    }
    ~ScopeLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    ScopeLock(const ScopeLock&) = delete;
    ScopeLock& operator=(const ScopeLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

fs::path ReadableTokenStore::codebookPath(const std::string& scope) const {
    return directory / (sha256Hex(scope) + ".json");
}

fs::path ReadableTokenStore::lockPath(const std::string& scope) const {
    return directory / (sha256Hex(scope) + ".lock");
}

std::string ReadableTokenStore::encode(const ReadableCodebook& codebook) {
    json entries = json::array();
    for (const auto& entry : codebook.entries) {
        json item{{"id", entry.id}, {"kind", entry.kind}, {"original", entry.original}, {"token", entry.token}};
        jsonfields::putOptional(item, "role", entry.role);
        entries.push_back(std::move(item));
    }
    return CanonicalJSON::write(json{{"version", codebook.version}, {"scope", codebook.scope}, {"entries", entries}});
}

ReadableCodebook ReadableTokenStore::decode(std::string_view bytes) {
    json object = jsonfields::parseRecord(bytes);
    if (!object.is_object()) throw JSONFieldError("codebook is not an object");
    ReadableCodebook codebook;
    codebook.version = jsonfields::requireInt(object, "version");
    codebook.scope = jsonfields::requireString(object, "scope");
    const json& list = jsonfields::require(object, "entries");
    if (!list.is_array()) throw JSONFieldError("entries is not an array");
    codebook.entries.reserve(list.size());
    for (const json& item : list) {
        if (!item.is_object()) throw JSONFieldError("entry is not an object");
        ReadableIdentity entry{jsonfields::requireString(item, "id"), jsonfields::requireString(item, "kind"),
                               jsonfields::requireString(item, "original"), jsonfields::requireString(item, "token"),
                               std::nullopt};
        auto role = item.find("role");
        if (role != item.end() && !role->is_null()) {
            if (!role->is_string()) throw JSONFieldError("role is not a string");
            entry.role = role->get<std::string>();
        }
        codebook.entries.push_back(std::move(entry));
    }
    return codebook;
}

ReadableCodebook ReadableTokenStore::update(const std::string& scope, const std::vector<ReadableRequest>& requests,
                                            const std::vector<std::string>& texts, bool retainNameEnding) const {
    createOwnerOnlyDirectories(directory);
    ScopeLock lock(lockPath(scope));
    fs::path file = codebookPath(scope);
    std::optional<std::string> previous;
    ReadableCodebook codebook{1, scope, {}};
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        previous = PrivateFiles::read(file, fileLimit);
        try {
            codebook = decode(*previous);
        } catch (const JSONFieldError&) {
            // A file that is not a codebook is as unusable as a broken one.
            throw RedactError(ReadableIdentities::invalidCodebookMessage);
        }
    }
    if (codebook.scope != scope) throw RedactError("對照表與案件不符。");
    ReadableIdentities::validate(codebook);
    ReadableIdentities::assign(requests, texts, retainNameEnding, codebook);
    std::set<std::string> requested;
    for (const auto& request : requests) requested.insert(unicode::nfc(request.id));
    std::vector<std::string> normalisedTexts;
    for (const auto& text : texts) normalisedTexts.push_back(unicode::nfc(text));
    for (const auto& entry : codebook.entries) {
        if (!requested.count(unicode::nfc(entry.id))) continue;
        std::string token = unicode::nfc(entry.token);
        for (const auto& text : normalisedTexts)
            if (text.find(token) != std::string::npos)
                throw RedactError("原文已存在此代號，請先核對文件來源；未重新編號或匯出。");
    }
    std::string bytes = encode(codebook);
    if (int64_t(bytes.size()) > fileLimit) throw RedactError("對照表超過大小限制。");
    if (!previous || *previous != bytes) LocalStateFiles::write(bytes, file);
    return codebook;
}

}  // namespace velvane::core
