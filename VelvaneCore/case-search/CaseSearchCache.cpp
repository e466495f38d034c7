#include "VelvaneCore/case-search/CaseSearchCache.h"

#include <set>

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {

std::vector<int64_t> integers(const nlohmann::json& object, const char* key) {
    const nlohmann::json& list = jsonfields::require(object, key);
    if (!list.is_array()) throw JSONFieldError(std::string(key) + " is not an array");
    std::vector<int64_t> values;
    values.reserve(list.size());
    for (const nlohmann::json& item : list) {
        if (!item.is_number_integer()) throw JSONFieldError(std::string(key) + " holds a non-integer");
        values.push_back(item.get<int64_t>());
    }
    return values;
}

int64_t integer(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = jsonfields::require(object, key);
    if (!value.is_number_integer()) throw JSONFieldError(std::string(key) + " is not an integer");
    return value.get<int64_t>();
}

CaseSearchUnit unitFrom(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("unit is not an object");
    CaseSearchUnit unit;
    unit.position = integer(value, "position");
    unit.location = jsonfields::requireString(value, "location");
    unit.text = jsonfields::requireString(value, "text");
    unit.sourceKey = jsonfields::optionalString(value, "sourceKey");
    return unit;
}

}  // namespace

nlohmann::json CaseSearchCache::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const CaseSearchUnit& unit : units) {
        nlohmann::json object{{"position", unit.position}, {"location", unit.location}, {"text", unit.text}};
        if (unit.sourceKey) object["sourceKey"] = *unit.sourceKey;
        list.push_back(std::move(object));
    }
    return {{"version", version}, {"fingerprint", fingerprint}, {"signature", signature}, {"kind", kind},
            {"units", std::move(list)}, {"missing", missing}, {"incomplete", incomplete}};
}

std::string CaseSearchCache::encode() const { return CanonicalJSON::write(toJSON()); }

CaseSearchCache CaseSearchCache::decode(std::string_view bytes) {
    nlohmann::json value;
    try {
        value = CanonicalJSON::parse(bytes);
    } catch (const std::exception& error) {
        throw JSONFieldError(error.what());
    }
    if (!value.is_object()) throw JSONFieldError("index is not an object");
    CaseSearchCache cache;
    cache.version = integer(value, "version");
    cache.fingerprint = jsonfields::requireString(value, "fingerprint");
    cache.signature = jsonfields::requireString(value, "signature");
    cache.kind = jsonfields::requireString(value, "kind");
    const nlohmann::json& units = jsonfields::require(value, "units");
    if (!units.is_array()) throw JSONFieldError("units is not an array");
    cache.units.reserve(units.size());
    for (const nlohmann::json& unit : units) cache.units.push_back(unitFrom(unit));
    cache.missing = integers(value, "missing");
    cache.incomplete = integers(value, "incomplete");
    return cache;
}

bool CaseSearchCache::isValidFor(const std::string& documentFingerprint) const {
    if (version != formatVersion || fingerprint != documentFingerprint || units.size() > unitLimit) return false;
    std::set<int64_t> seen;
    for (const CaseSearchUnit& unit : units)
        if (unit.position < 0 || !seen.insert(unit.position).second) return false;
    return true;
}

}  // namespace velvane::core
