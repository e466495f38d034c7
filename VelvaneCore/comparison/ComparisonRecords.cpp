#include "VelvaneCore/comparison/ComparisonRecords.h"

#include <cmath>
#include <set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
namespace jf = jsonfields;

bool isNormalizedRect(const NormalizedRect& r, double tolerance) {
    if (r.size() != 4) return false;
    for (double v : r)
        if (!std::isfinite(v)) return false;
    return r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[3] > 0 && r[0] + r[2] <= tolerance && r[1] + r[3] <= tolerance;
}

bool isLowerHexFingerprint(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

std::vector<double> numbersFrom(const json& value, const char* key) {
    if (!value.is_array()) throw JSONFieldError(std::string(key) + ": expected an array");
    std::vector<double> out;
    for (const auto& v : value) {
        if (!v.is_number()) throw JSONFieldError(std::string(key) + ": expected numbers");
        out.push_back(v.get<double>());
    }
    return out;
}

std::vector<int64_t> integersFrom(const json& value, const char* key) {
    if (!value.is_array()) throw JSONFieldError(std::string(key) + ": expected an array");
    std::vector<int64_t> out;
    for (const auto& v : value) {
        if (!v.is_number_integer()) throw JSONFieldError(std::string(key) + ": expected integers");
        out.push_back(v.get<int64_t>());
    }
    return out;
}

std::vector<ComparisonUnit> unitsFrom(const json& value, const char* key) {
    if (!value.is_array()) throw JSONFieldError(std::string(key) + ": expected an array");
    std::vector<ComparisonUnit> out;
    out.reserve(value.size());
    for (const auto& v : value) out.push_back(ComparisonUnit::fromJSON(v));
    return out;
}

json unitsJSON(const std::vector<ComparisonUnit>& units) {
    json out = json::array();
    for (const auto& u : units) out.push_back(u.toJSON());
    return out;
}

}  // namespace

json ComparisonUnit::toJSON() const {
    json out = json::object();
    out["page"] = page;
    out["line"] = line;
    out["text"] = text;
    if (rect) out["rect"] = *rect;
    out["estimated"] = estimated;
    return out;
}

ComparisonUnit ComparisonUnit::fromJSON(const json& value) {
    ComparisonUnit unit;
    unit.page = jf::requireInt(value, "page");
    unit.line = jf::requireInt(value, "line");
    unit.text = jf::requireString(value, "text");
    auto it = value.find("rect");
    if (it != value.end() && !it->is_null()) unit.rect = numbersFrom(*it, "rect");
    unit.estimated = jf::requireBool(value, "estimated");
    return unit;
}

void ComparisonDocument::validateUnits(const std::string& fingerprint, int64_t pages,
                                       const std::vector<ComparisonUnit>& units,
                                       const ComparisonCheckpoint& checkpoint) {
    if (!isLowerHexFingerprint(fingerprint) || pages < 1 || pages > maximumPages ||
        static_cast<int64_t>(units.size()) > maximumUnits)
        throw RedactError(comparisonmessages::documentLimits);
    int64_t previousPage = -1;
    int64_t previousLine = -1;
    int64_t total = 0;
    for (const auto& unit : units) {
        if (checkpoint) checkpoint();
        total += unicode::utf16Length(unit.text);
        bool ok = unit.page >= 0 && unit.page < pages && unit.line >= 0 && !unicode::trimmed(unit.text).empty() &&
                  unit.page >= previousPage && (unit.page != previousPage || unit.line > previousLine) &&
                  total <= maximumText;
        if (!ok) throw RedactError(comparisonmessages::unitsInvalid);
        if (unit.rect && !isNormalizedRect(*unit.rect)) throw RedactError(comparisonmessages::rectInvalid);
        previousPage = unit.page;
        previousLine = unit.line;
    }
}

void ComparisonDocument::validate(const ComparisonCheckpoint& checkpoint) const {
    validateUnits(fingerprint, pages, units, checkpoint);
}

std::vector<int64_t> ComparisonDocument::pagesWithoutText() const {
    std::set<int64_t> used;
    for (const auto& u : units) used.insert(u.page);
    std::vector<int64_t> out;
    for (int64_t p = 0; p < pages; ++p)
        if (!used.count(p)) out.push_back(p);
    return out;
}

json ComparisonDifference::toJSON() const {
    json out = json::object();
    out["id"] = id;
    out["kind"] = kind;
    out["beforeStart"] = beforeStart;
    out["afterStart"] = afterStart;
    out["before"] = unitsJSON(before);
    out["after"] = unitsJSON(after);
    out["coarse"] = coarse;
    return out;
}

ComparisonDifference ComparisonDifference::fromJSON(const json& value) {
    ComparisonDifference d;
    d.id = jf::requireString(value, "id");
    d.kind = jf::requireString(value, "kind");
    d.beforeStart = jf::requireInt(value, "beforeStart");
    d.afterStart = jf::requireInt(value, "afterStart");
    d.before = unitsFrom(jf::require(value, "before"), "before");
    d.after = unitsFrom(jf::require(value, "after"), "after");
    d.coarse = jf::requireBool(value, "coarse");
    return d;
}

nlohmann::ordered_json DocumentComparisonResult::summary() const {
    int64_t inserted = 0, deleted = 0, changed = 0, coarseRegions = 0;
    for (const auto& d : differences) {
        if (d.kind == "inserted") ++inserted;
        if (d.kind == "deleted") ++deleted;
        if (d.kind == "changed") ++changed;
        if (d.coarse) ++coarseRegions;
    }
    nlohmann::ordered_json out;
    out["version"] = version;
    out["beforePages"] = beforePages;
    out["afterPages"] = afterPages;
    out["beforePagesWithoutText"] = beforePagesWithoutText;
    out["afterPagesWithoutText"] = afterPagesWithoutText;
    out["differences"] = static_cast<int64_t>(differences.size());
    out["inserted"] = inserted;
    out["deleted"] = deleted;
    out["changed"] = changed;
    out["coarseRegions"] = coarseRegions;
    out["textOnly"] = true;
    out["redacted"] = false;
    out["message"] = comparisonmessages::summaryMessage;
    return out;
}

json DocumentComparisonResult::toJSON() const {
    json out = json::object();
    out["version"] = version;
    out["beforeFingerprint"] = beforeFingerprint;
    out["afterFingerprint"] = afterFingerprint;
    out["beforePages"] = beforePages;
    out["afterPages"] = afterPages;
    out["beforePagesWithoutText"] = beforePagesWithoutText;
    out["afterPagesWithoutText"] = afterPagesWithoutText;
    json list = json::array();
    for (const auto& d : differences) list.push_back(d.toJSON());
    out["differences"] = std::move(list);
    return out;
}

DocumentComparisonResult DocumentComparisonResult::fromJSON(const json& value) {
    DocumentComparisonResult r;
    r.version = jf::requireInt(value, "version");
    r.beforeFingerprint = jf::requireString(value, "beforeFingerprint");
    r.afterFingerprint = jf::requireString(value, "afterFingerprint");
    r.beforePages = jf::requireInt(value, "beforePages");
    r.afterPages = jf::requireInt(value, "afterPages");
    r.beforePagesWithoutText = integersFrom(jf::require(value, "beforePagesWithoutText"), "beforePagesWithoutText");
    r.afterPagesWithoutText = integersFrom(jf::require(value, "afterPagesWithoutText"), "afterPagesWithoutText");
    const json& list = jf::require(value, "differences");
    if (!list.is_array()) throw JSONFieldError("differences: expected an array");
    for (const auto& d : list) r.differences.push_back(ComparisonDifference::fromJSON(d));
    return r;
}

}  // namespace velvane::core
