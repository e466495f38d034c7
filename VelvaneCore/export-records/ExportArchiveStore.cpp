#include "VelvaneCore/export-records/ExportArchiveStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <openssl/evp.h>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

fs::path standardized(const fs::path& path) {
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    fs::path normal = absolute.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? path : result;
}

// The two system aliases of the platform the records were designed on are allowed.
bool isAllowedSystemLink(const fs::path& path) {
    std::string text = path.string();
    if (text != "/tmp" && text != "/var") return false;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return false;
    std::string t = target.string();
    return t == "/private" + text || t == "private" + text;
}

void refuseLinks(const fs::path& folder) {
    fs::path current = folder;
    while (current.has_relative_path()) {
        struct stat info{};
        if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !isAllowedSystemLink(current))
            throw RedactError("歸檔紀錄資料夾不可使用連結。");
        current = current.parent_path();
    }
}

void checkCancelled(const std::stop_token* stop) {
    if (stop && stop->stop_requested()) throw OperationCancelled();
}

}  // namespace

const char* rawValue(ExportArchiveAvailability availability) {
    switch (availability) {
        case ExportArchiveAvailability::available: return "available";
        case ExportArchiveAvailability::missing: return "missing";
        case ExportArchiveAvailability::changed: return "changed";
        case ExportArchiveAvailability::unavailable: return "unavailable";
    }
    return "unavailable";
}

ExportArchiveStore::ExportArchiveStore(std::optional<fs::path> directory) {
    fs::path requested = directory ? *directory : AppPaths::dataRoot() / archiveFolderName;
    requestedDirectory_ = standardized(requested);
    directory_ = resolved(requestedDirectory_);
}

ExportArchiveStore ExportArchiveStore::pending(const fs::path& dataRoot) {
    return ExportArchiveStore(dataRoot / pendingFolderName);
}

fs::path ExportArchiveStore::prepareDirectory() const {
    refuseLinks(requestedDirectory_);
    files::createPrivateDirectory(directory_);
    refuseLinks(requestedDirectory_);
    refuseLinks(directory_);
    return directory_;
}

ExportArchiveRecord ExportArchiveStore::readRecord(const fs::path& file) const {
    std::string bytes = PrivateFiles::read(file, recordLimit);
    ExportArchiveRecord record;
    try {
        record = ExportArchiveRecord::fromJSON(CanonicalJSON::parse(bytes));
    } catch (const std::invalid_argument& error) {
        throw JSONFieldError(error.what());
    }
    record.validate();
    if (file.filename().string() != record.id + ".json") throw RedactError("歸檔識別碼不符。");
    return record;
}

std::string ExportArchiveStore::encode(const ExportArchiveRecord& record) {
    return CanonicalJSON::write(record.toJSON());
}

void ExportArchiveStore::save(const ExportArchiveRecord& record) const { place(record, nullptr); }

void ExportArchiveStore::saveRetried(const ExportArchiveRecord& record, std::stop_token stop) const {
    place(record, &stop);
}

void ExportArchiveStore::place(const ExportArchiveRecord& record, const std::stop_token* stop) const {
    record.validate();
    fs::path folder = prepareDirectory();
    fs::path target = folder / (record.id + ".json");
    std::string bytes = encode(record);
    if (static_cast<int64_t>(bytes.size()) > recordLimit) throw RedactError("歸檔紀錄超過大小上限。");
    fs::path staging = folder / (".pending-" + UUID::random().uuidString());
    PrivateFiles::writeNew(bytes, staging);
    struct Remover {
        fs::path path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{staging};
    checkCancelled(stop);
    if (::link(staging.c_str(), target.c_str()) == 0) return;
    int error = errno;
    if (error == EEXIST) {
        ExportArchiveRecord existing = readRecord(target);
        if (existing == record) return;
    }
    throw RedactError("歸檔紀錄已存在或無法寫入，未覆寫。");
}

void ExportArchiveStore::removePending(const ExportArchiveRecord& record) const {
    fs::path folder = prepareDirectory();
    fs::path file = folder / (record.id + ".json");
    ExportArchiveRecord stored = readRecord(file);
    if (!(stored == record)) throw RedactError("待補登紀錄已變更。");
    fs::remove(file);
}

ExportArchiveListing ExportArchiveStore::list(const std::optional<std::string>& projectID,
                                              const std::optional<std::string>& reviewStatus,
                                              std::stop_token stop) const {
    fs::path folder = prepareDirectory();
    ExportArchiveListing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".json") continue;
        checkCancelled(&stop);
        ExportArchiveRecord record;
        try {
            record = readRecord(path);
        } catch (const std::exception&) {
            listing.invalidRecords.push_back(path.filename().string());
            continue;
        }
        if (projectID && record.projectID != projectID) continue;
        if (reviewStatus && record.reviewStatus != *reviewStatus) continue;
        listing.records.push_back(std::move(record));
    }
    std::sort(listing.records.begin(), listing.records.end(),
              [](const ExportArchiveRecord& a, const ExportArchiveRecord& b) {
                  if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
                  return a.id < b.id;
              });
    std::sort(listing.invalidRecords.begin(), listing.invalidRecords.end());
    return listing;
}

namespace {

// Lower-case SHA-256 of an open file in 1 MiB chunks, checking for cancellation around each chunk.
std::string hashDescriptor(int fd, const fs::path& path, const std::stop_token& stop) {
    checkCancelled(&stop);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    struct Freer {
        EVP_MD_CTX* c;
        ~Freer() { EVP_MD_CTX_free(c); }
    } freer{context};
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::string chunk(1'048'576, '\0');
    for (;;) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + path.string());
        }
        if (got == 0) break;
        EVP_DigestUpdate(context, chunk.data(), static_cast<size_t>(got));
        checkCancelled(&stop);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return FileDigest::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string hashFile(const fs::path& path, const std::stop_token& stop) {
    files::FileDescriptor fd = files::openNoFollow(path, files::OpenMode::read);
    return hashDescriptor(fd.get(), path, stop);
}

}  // namespace

ExportArchiveAvailability ExportArchiveStore::contentAvailability(const fs::path& path, const std::string& hash,
                                                                  std::optional<int64_t> bytes, std::stop_token stop) {
    checkCancelled(&stop);
    if (path.empty() || path.native()[0] != '/') return ExportArchiveAvailability::unavailable;
    // One descriptor for every check: a file swapped in after the open is never the one hashed.
    int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ExportArchiveAvailability::missing
                                                   : ExportArchiveAvailability::unavailable;
    }
    files::FileDescriptor fd(raw);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return ExportArchiveAvailability::unavailable;
    if (bytes && info.st_size != *bytes) return ExportArchiveAvailability::changed;
    try {
        return hashDescriptor(fd.get(), path, stop) == hash ? ExportArchiveAvailability::available
                                                            : ExportArchiveAvailability::changed;
    } catch (const std::system_error&) {
        return ExportArchiveAvailability::unavailable;
    }
}

ExportArchiveAvailability ExportArchiveStore::availability(const ExportArchiveRecord& record,
                                                           const std::optional<fs::path>& location,
                                                           std::stop_token stop) const {
    try {
        record.validate();
    } catch (const std::exception&) {
        return ExportArchiveAvailability::unavailable;
    }
    fs::path path = location ? *location : fs::path(record.output);
    return contentAvailability(path, record.outputHash, record.bytes, stop);
}

void ExportArchiveStore::registerRecord(const ExportArchiveRecord& record, const std::optional<fs::path>& location,
                                        std::stop_token stop) const {
    record.validate();
    checkCancelled(&stop);
    if (availability(record, location, stop) != ExportArchiveAvailability::available)
        throw RedactError("匯出檔已變動或無法讀取，未登記歸檔。");
    saveRetried(record, stop);
}

std::vector<ExportArchiveRecord> ExportArchiveStore::records(const fs::path& outputLocation,
                                                             std::stop_token stop) const {
    std::string digest = hashFile(outputLocation, stop);
    std::vector<ExportArchiveRecord> matching;
    for (ExportArchiveRecord& record : list(std::nullopt, std::nullopt, stop).records) {
        if (record.outputHash != digest) continue;
        if (availability(record, outputLocation, stop) == ExportArchiveAvailability::available)
            matching.push_back(std::move(record));
    }
    return matching;
}

}  // namespace velvane::core
