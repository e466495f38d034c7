#include "VelvaneCore/export-records/ExportArchiveRelocations.h"

#include <sys/stat.h>

#include <cerrno>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const outputRecordDamaged = "副本位置紀錄損毀或與歸檔不符，請重新指定位置。";
const char* const sourceRecordDamaged = "原文件位置紀錄損毀或與歸檔不符，請重新指定原檔。";

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

bool missing(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) != 0 && errno == ENOENT;
}

json readRecordFile(const fs::path& file, int64_t limit) {
    return jsonfields::parseRecord(PrivateFiles::read(file, limit));
}

// The chosen file as a local absolute path; nullopt for anything that is not a file.
std::optional<fs::path> chosenPath(const std::string& chosen) {
    if (chosen.rfind("file://", 0) == 0) return fileurl::decode(chosen);
    if (chosen.empty() || chosen[0] != '/') return std::nullopt;
    return fs::path(chosen);
}

fs::path preparedFolder(const fs::path& root, const char* name) {
    return ExportArchiveStore(root / name).prepareDirectory();
}

}  // namespace

namespace exportrecords {

fs::path resolvedDataFolder(const fs::path& root) { return storeroot::resolvedLinks(storeroot::standardized(root)); }

bool isCurrentReceipt(const fs::path& root, const ExportArchiveRecord& record) {
    for (const char* folder : {ExportArchiveStore::archiveFolderName, ExportArchiveStore::pendingFolderName}) {
        ExportArchiveStore store(root / folder);
        fs::path file = store.prepareDirectory() / (record.id + ".json");
        if (missing(file)) continue;
        try {
            return store.readRecord(file) == record;
        } catch (const std::exception&) {
            continue;  // an unreadable copy is no current receipt
        }
    }
    return false;
}

}  // namespace exportrecords

// --- records ---

void ExportArchiveLocation::validate(const ExportArchiveRecord& record) const {
    record.validate();
    bool belongs = version == 1 && recordId == record.id && outputHash == record.outputHash && bytes == record.bytes &&
                   exportrecords::isStoredPath(path);
    if (!belongs) throw RedactError(outputRecordDamaged);
}

json ExportArchiveLocation::toJSON() const {
    return json{
        {"version", version}, {"recordId", recordId}, {"outputHash", outputHash}, {"bytes", bytes}, {"path", path}};
}

ExportArchiveLocation ExportArchiveLocation::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("expected an object");
    return ExportArchiveLocation{jsonfields::requireInt(value, "version"), jsonfields::requireString(value, "recordId"),
                                 jsonfields::requireString(value, "outputHash"), jsonfields::requireInt(value, "bytes"),
                                 jsonfields::requireString(value, "path")};
}

void ExportArchiveSource::validate(const ExportArchiveRecord& record, std::optional<int64_t> index) const {
    ExportArchiveInput input = record.sourceIndex(index);
    bool indexMatches = record.inputs ? (sourceIndex.has_value() && sourceIndex == index) : !sourceIndex.has_value();
    bool belongs = version == 1 && recordId == record.id && sourceHash == input.sourceHash && indexMatches &&
                   exportrecords::isStoredPath(path);
    if (!belongs) throw RedactError(sourceRecordDamaged);
}

json ExportArchiveSource::toJSON() const {
    json object{{"version", version}, {"recordId", recordId}, {"sourceHash", sourceHash}, {"path", path}};
    jsonfields::putOptional(object, "sourceIndex", sourceIndex);
    return object;
}

ExportArchiveSource ExportArchiveSource::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("expected an object");
    ExportArchiveSource source;
    source.version = jsonfields::requireInt(value, "version");
    source.sourceIndex = exportrecords::optionalInteger(value, "sourceIndex");
    source.recordId = jsonfields::requireString(value, "recordId");
    source.sourceHash = jsonfields::requireString(value, "sourceHash");
    source.path = jsonfields::requireString(value, "path");
    return source;
}

// --- outputs ---

ExportArchiveLocations::ExportArchiveLocations(const fs::path& root) : root_(exportrecords::resolvedDataFolder(root)) {}

fs::path ExportArchiveLocations::recordURL(const ExportArchiveRecord& record) const {
    record.validate();
    return preparedFolder(root_, folderName) / (record.id + ".json");
}

std::string ExportArchiveLocations::locate(const ExportArchiveRecord& record) const {
    fs::path file = recordURL(record);
    if (files::isSymbolicLink(file)) throw RedactError("副本位置紀錄不可使用連結。");
    if (missing(file)) return record.output;
    ExportArchiveLocation location = ExportArchiveLocation::fromJSON(readRecordFile(file, recordLimit));
    location.validate(record);
    return location.path;
}

LocatedFile ExportArchiveLocations::outputStatus(const ExportArchiveRecord& record, std::stop_token stop) const {
    std::string path = locate(record);
    return {path, ExportArchiveStore::contentAvailability(path, record.outputHash, record.bytes, stop)};
}

void ExportArchiveLocations::relocate(const ExportArchiveRecord& record, const std::string& chosen,
                                      std::stop_token stop) const {
    checkCancelled(stop);
    if (!exportrecords::isCurrentReceipt(root_, record)) throw RedactError("歸檔紀錄已改變，請重新整理後再指定位置。");
    std::optional<fs::path> path = chosenPath(chosen);
    if (!path || ExportArchiveStore::contentAvailability(*path, record.outputHash, record.bytes, stop) !=
                     ExportArchiveAvailability::available)
        throw RedactError("所選檔案與匯出副本內容不符，未變更位置。");
    fs::path file = recordURL(record);
    if (files::isSymbolicLink(file)) throw RedactError("副本位置紀錄不可使用連結。");
    ExportArchiveLocation location{1, record.id, record.outputHash, record.bytes, path->string()};
    location.validate(record);
    checkCancelled(stop);
    LocalStateFiles::write(CanonicalJSON::write(location.toJSON()), file);
}

// --- originals ---

ExportArchiveSources::ExportArchiveSources(const fs::path& root) : root_(exportrecords::resolvedDataFolder(root)) {}

fs::path ExportArchiveSources::recordURL(const ExportArchiveRecord& record, std::optional<int64_t> index) const {
    record.sourceIndex(index);
    std::string name = record.inputs ? record.id + "-" + std::to_string(*index) : record.id;
    return preparedFolder(root_, folderName) / (name + ".json");
}

std::string ExportArchiveSources::locate(const ExportArchiveRecord& record, std::optional<int64_t> index) const {
    ExportArchiveInput input = record.sourceIndex(index);
    fs::path file = recordURL(record, index);
    if (files::isSymbolicLink(file)) throw RedactError("原文件位置紀錄不可使用連結。");
    if (missing(file)) return input.source;
    ExportArchiveSource source = ExportArchiveSource::fromJSON(readRecordFile(file, recordLimit));
    source.validate(record, index);
    return source.path;
}

void ExportArchiveSources::requireCurrent(const ExportArchiveRecord& record) const {
    if (!exportrecords::isCurrentReceipt(root_, record)) throw RedactError("歸檔紀錄已改變，請重新整理後再指定原檔。");
}

ExportArchiveAvailability ExportArchiveSources::sourceAvailability(const std::string& hash, const fs::path& path,
                                                                   std::stop_token stop) {
    return ExportArchiveStore::contentAvailability(path, hash, std::nullopt, stop);
}

LocatedFile ExportArchiveSources::sourceStatus(const ExportArchiveRecord& record, std::optional<int64_t> index,
                                               std::stop_token stop) const {
    checkCancelled(stop);
    requireCurrent(record);
    ExportArchiveInput input = record.sourceIndex(index);
    std::string path = locate(record, index);
    return {path, sourceAvailability(input.sourceHash, path, stop)};
}

void ExportArchiveSources::relocate(const ExportArchiveRecord& record, const std::string& chosen,
                                    std::optional<int64_t> index, std::stop_token stop) const {
    ExportArchiveInput input = record.sourceIndex(index);
    checkCancelled(stop);
    requireCurrent(record);
    std::optional<fs::path> path = chosenPath(chosen);
    if (!path || sourceAvailability(input.sourceHash, *path, stop) != ExportArchiveAvailability::available)
        throw RedactError("所選原檔與歸檔來源內容不符，未變更位置。");
    fs::path file = recordURL(record, index);
    if (files::isSymbolicLink(file)) throw RedactError("原文件位置紀錄不可使用連結。");
    ExportArchiveSource source{1, record.inputs ? index : std::nullopt, record.id, input.sourceHash, path->string()};
    source.validate(record, index);
    checkCancelled(stop);
    LocalStateFiles::write(CanonicalJSON::write(source.toJSON()), file);
}

}  // namespace velvane::core
