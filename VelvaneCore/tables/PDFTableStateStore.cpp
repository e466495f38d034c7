#include "VelvaneCore/tables/PDFTableStateStore.h"

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path PDFTableStateStore::resetRecordURL(const std::string& fingerprint) const {
    if (!digest::isSHA256HexDigest(fingerprint)) throw RedactError(fingerprintMessage);
    flow.checkedPath(flow.root);
    std::error_code ec;
    if (!fs::is_directory(flow.root, ec)) throw RedactError(rootMessage);
    fs::path location = flow.root / "PDFTableState" / (fingerprint + ".json");
    flow.checkedPath(location);
    return location;
}

bool PDFTableStateStore::isValidGeneration(const std::optional<std::string>& generation) {
    if (!generation) return true;
    if (generation->size() != 36) return false;
    std::optional<UUID> parsed = UUID::parse(*generation);
    return parsed && parsed->lowercaseString() == *generation;
}

std::optional<std::string> PDFTableStateStore::currentGeneration(const std::string& fingerprint) const {
    const fs::path location = resetRecordURL(fingerprint);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(location, ec))) return std::nullopt;
    const std::string bytes = PrivateFiles::read(location, recordLimit);
    try {
        json record = CanonicalJSON::parse(bytes);
        if (jsonfields::requireInt(record, "version") != 1 ||
            jsonfields::requireString(record, "fingerprint") != fingerprint)
            throw RedactError(invalidRecordMessage);
        std::string generation = jsonfields::requireString(record, "generation");
        if (!isValidGeneration(generation)) throw RedactError(invalidRecordMessage);
        return generation;
    } catch (const JSONFieldError&) {
        throw RedactError(invalidRecordMessage);
    } catch (const json::exception&) {
        throw RedactError(invalidRecordMessage);
    } catch (const std::invalid_argument&) {
        throw RedactError(invalidRecordMessage);
    }
}

void PDFTableStateStore::requireCurrent(const std::string& fingerprint,
                                        const std::optional<std::string>& generation) const {
    if (currentGeneration(fingerprint) != generation) throw RedactError(staleMessage);
}

void PDFTableStateStore::collectResetItems(const fs::path& location, int64_t& count,
                                           std::vector<fs::path>& items) const {
    flow.checkedPath(location);
    std::error_code ec;
    fs::file_status status = fs::symlink_status(location, ec);
    if (!fs::exists(status)) return;
    if (++count > resetItemLimit) throw RedactError(tooManyItemsMessage);
    if (fs::is_directory(status))
        for (const fs::directory_entry& entry : fs::directory_iterator(location)) collectResetItems(entry.path(), count, items);
    items.push_back(location);
}

std::string PDFTableStateStore::writeNewGeneration(const std::string& fingerprint) const {
    const fs::path location = resetRecordURL(fingerprint);
    const std::string generation = UUID::random().lowercaseString();
    json record;
    record["version"] = 1;
    record["fingerprint"] = fingerprint;
    record["generation"] = generation;
    LocalStateFiles::write(record.dump(), location);
    return generation;
}

}  // namespace velvane::core
