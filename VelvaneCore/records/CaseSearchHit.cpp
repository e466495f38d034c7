#include "VelvaneCore/records/CaseSearchHit.h"

#include <algorithm>

#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {
std::vector<int64_t> requireIntegers(const nlohmann::json& object, const char* key) {
    const nlohmann::json& list = jsonfields::require(object, key);
    if (!list.is_array()) throw JSONFieldError(std::string(key) + " is not an array");
    std::vector<int64_t> values;
    for (const nlohmann::json& item : list) {
        if (!item.is_number_integer()) throw JSONFieldError(std::string(key) + " holds a non-integer");
        values.push_back(item.get<int64_t>());
    }
    return values;
}

std::optional<std::vector<double>> optionalNumbers(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_array()) throw JSONFieldError(std::string(key) + " is not an array");
    std::vector<double> values;
    for (const nlohmann::json& item : *found) {
        if (!item.is_number()) throw JSONFieldError(std::string(key) + " holds a non-number");
        values.push_back(item.get<double>());
    }
    return values;
}

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("record is not an object");
}
}  // namespace

std::string CaseSearchHit::id() const {
    return fingerprint + ":" + std::to_string(position) + ":" + std::to_string(offset);
}

std::string CaseSearchHit::label() const {
    if (!occurrence) return location;
    return location + " \u00B7 第 " + std::to_string(*occurrence) + " 處";
}

std::string CaseSearchHit::markedContext() const {
    if (!contextOffset || *contextOffset < 0 || length <= 0) return context;
    const int64_t total = unicode::utf16Length(context);
    if (*contextOffset + length > total) return context;
    std::optional<std::string> before = unicode::substringUTF16(context, TextRange{0, *contextOffset});
    std::optional<std::string> marked = unicode::substringUTF16(context, TextRange{*contextOffset, length});
    std::optional<std::string> after =
        unicode::substringUTF16(context, TextRange{*contextOffset + length, total - *contextOffset - length});
    // An offset inside a surrogate pair cannot be marked without breaking the character.
    if (!before || !marked || !after) return context;
    return *before + "【" + *marked + "】" + *after;
}

nlohmann::ordered_json CaseSearchHit::toJSON() const {
    nlohmann::ordered_json object;
    object["fingerprint"] = fingerprint;
    object["source"] = source;
    object["location"] = location;
    object["context"] = context;
    object["position"] = position;
    object["offset"] = offset;
    object["length"] = length;
    if (pageTextDigest) object["pageTextDigest"] = *pageTextDigest;
    if (contextOffset) object["contextOffset"] = *contextOffset;
    if (occurrence) object["occurrence"] = *occurrence;
    if (tableBounds) object["tableBounds"] = *tableBounds;
    object["kind"] = coordinateKind.toJSON();
    return object;
}

CaseSearchHit CaseSearchHit::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    CaseSearchHit hit;
    hit.fingerprint = jsonfields::requireString(value, "fingerprint");
    hit.source = jsonfields::requireString(value, "source");
    hit.location = jsonfields::requireString(value, "location");
    hit.context = jsonfields::requireString(value, "context");
    hit.coordinateKind = TextCoordinateConfiguration::fromJSON(jsonfields::require(value, "kind"));
    hit.position = jsonfields::requireInt(value, "position");
    hit.offset = jsonfields::requireInt(value, "offset");
    hit.length = jsonfields::requireInt(value, "length");
    hit.pageTextDigest = jsonfields::optionalString(value, "pageTextDigest");
    hit.contextOffset = jsonfields::optionalInt(value, "contextOffset");
    hit.occurrence = jsonfields::optionalInt(value, "occurrence");
    hit.tableBounds = optionalNumbers(value, "tableBounds");
    return hit;
}

nlohmann::ordered_json CaseSearchCoverage::toJSON() const {
    nlohmann::ordered_json object;
    object["fingerprint"] = fingerprint;
    object["source"] = source;
    object["status"] = status;
    object["message"] = message;
    object["reused"] = reused;
    object["searchableUnits"] = searchableUnits;
    object["missingPositions"] = missingPositions;
    object["incompletePositions"] = incompletePositions;
    return object;
}

CaseSearchCoverage CaseSearchCoverage::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    CaseSearchCoverage coverage;
    coverage.fingerprint = jsonfields::requireString(value, "fingerprint");
    coverage.source = jsonfields::requireString(value, "source");
    coverage.status = jsonfields::requireString(value, "status");
    coverage.message = jsonfields::requireString(value, "message");
    coverage.reused = jsonfields::requireBool(value, "reused");
    coverage.searchableUnits = jsonfields::requireInt(value, "searchableUnits");
    coverage.missingPositions = requireIntegers(value, "missingPositions");
    coverage.incompletePositions = requireIntegers(value, "incompletePositions");
    return coverage;
}

bool CaseSearchResult::allCoverageReady() const {
    return std::all_of(documents.begin(), documents.end(), [](const CaseSearchCoverage& c) { return c.isReady(); });
}

nlohmann::ordered_json CaseSearchResult::toJSON() const {
    nlohmann::ordered_json object;
    object["project"] = project.uuidString();
    object["hits"] = nlohmann::ordered_json::array();
    for (const CaseSearchHit& hit : hits) object["hits"].push_back(hit.toJSON());
    object["documents"] = nlohmann::ordered_json::array();
    for (const CaseSearchCoverage& coverage : documents) object["documents"].push_back(coverage.toJSON());
    object["truncated"] = truncated;
    return object;
}

CaseSearchResult CaseSearchResult::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    CaseSearchResult result;
    result.project = jsonfields::requireUUID(value, "project");
    const nlohmann::json& hits = jsonfields::require(value, "hits");
    const nlohmann::json& documents = jsonfields::require(value, "documents");
    if (!hits.is_array() || !documents.is_array()) throw JSONFieldError("hits or documents is not an array");
    for (const nlohmann::json& hit : hits) result.hits.push_back(CaseSearchHit::fromJSON(hit));
    for (const nlohmann::json& document : documents) result.documents.push_back(CaseSearchCoverage::fromJSON(document));
    result.truncated = jsonfields::requireBool(value, "truncated");
    return result;
}

}  // namespace velvane::core
