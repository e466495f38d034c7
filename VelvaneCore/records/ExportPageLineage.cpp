#include "VelvaneCore/records/ExportPageLineage.h"

#include <unicode/uchar.h>

#include <set>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace exportrecords {

bool isLowerHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool containsControlOrFormat(const std::string& text) {
    if (!unicode::isValidUTF8(text)) return true;
    for (char32_t c : unicode::toUTF32(text)) {
        int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

std::optional<int64_t> optionalInteger(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return jsonfields::requireInt(object, key);
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return jsonfields::requireString(object, key);
}

}  // namespace exportrecords

using namespace exportrecords;

namespace {

void requireObject(const nlohmann::json& value, const char* what) {
    if (!value.is_object()) throw JSONFieldError(std::string(what) + " is not an object");
}

}  // namespace

nlohmann::json ExportPageLineage::Source::toJSON() const {
    return {{"hash", hash}, {"name", name}, {"pageCount", pageCount}};
}

ExportPageLineage::Source ExportPageLineage::Source::fromJSON(const nlohmann::json& value) {
    requireObject(value, "lineage source");
    Source source;
    source.hash = jsonfields::requireString(value, "hash");
    source.name = jsonfields::requireString(value, "name");
    source.pageCount = jsonfields::requireInt(value, "pageCount");
    return source;
}

nlohmann::json ExportPageLineage::Page::toJSON() const {
    nlohmann::json object = {{"kind", kind}, {"clockwiseDegrees", clockwiseDegrees}};
    jsonfields::putOptional(object, "source", source);
    jsonfields::putOptional(object, "page", page);
    jsonfields::putOptional(object, "snapshot", snapshot);
    jsonfields::putOptional(object, "occurrence", occurrence);
    return object;
}

ExportPageLineage::Page ExportPageLineage::Page::fromJSON(const nlohmann::json& value) {
    requireObject(value, "lineage page");
    Page page;
    page.kind = jsonfields::requireString(value, "kind");
    page.clockwiseDegrees = jsonfields::requireInt(value, "clockwiseDegrees");
    page.source = optionalInteger(value, "source");
    page.page = optionalInteger(value, "page");
    page.snapshot = optionalText(value, "snapshot");
    page.occurrence = optionalText(value, "occurrence");
    return page;
}

void ExportPageLineage::validate(const std::string& mainHash) const {
    const RedactError invalidSources("匯出頁面來源紀錄無效。");
    auto countValid = [](size_t n) { return n >= 1 && n <= static_cast<size_t>(maximumEntries); };
    if (!countValid(sources.size()) || !countValid(pages.size())) throw invalidSources;
    if (sources[0].hash != mainHash) throw invalidSources;
    std::unordered_set<std::string> hashes;
    for (const Source& source : sources) {
        if (!hashes.insert(source.hash).second) throw invalidSources;
    }
    for (const Source& source : sources) {
        if (!isLowerHexDigest(source.hash)) throw invalidSources;
        if (source.pageCount < 1 || source.pageCount > maximumEntries) throw invalidSources;
        if (source.name.empty() || source.name.size() > 2048) throw invalidSources;
        if (containsControlOrFormat(source.name)) throw invalidSources;
    }

    std::set<int64_t> used = {0};
    std::unordered_set<std::string> occurrences;
    for (const Page& page : pages) {
        int64_t degrees = page.clockwiseDegrees;
        if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
            throw RedactError("匯出頁面旋轉紀錄無效。");
        if (page.kind == "blank") {
            if (page.source || page.page || page.snapshot || page.occurrence)
                throw RedactError("空白頁不可附加原文來源。");
            continue;
        }
        if (!page.source || *page.source < 0 || *page.source >= static_cast<int64_t>(sources.size()) ||
            !page.page || *page.page < 0 || *page.page >= sources[*page.source].pageCount)
            throw RedactError("匯出頁面來源超出範圍。");
        used.insert(*page.source);
        if (page.kind == "original") {
            if (*page.source != 0 || page.snapshot || page.occurrence) throw RedactError("原頁來源與主文件不符。");
        } else if (page.kind == "copied") {
            const RedactError badCopy("貼入頁來源快照或識別無效。");
            if (!page.snapshot || !isLowerHexDigest(*page.snapshot)) throw badCopy;
            if (!page.occurrence) throw badCopy;
            std::optional<UUID> parsed = UUID::parse(*page.occurrence);
            if (!parsed || parsed->lowercaseString() != *page.occurrence) throw badCopy;
            if (!occurrences.insert(*page.occurrence).second) throw badCopy;
        } else {
            throw RedactError("未知頁面來源類型。");
        }
    }
    if (used.size() != sources.size()) throw RedactError("匯出來源包含未使用的文件。");
}

std::string ExportPageLineage::pageDescription(size_t index) const {
    const Page& page = pages.at(index);
    std::string line = "第 " + std::to_string(index + 1) + " 頁 ← ";
    auto origin = [&](const char* prefix) {
        const Source& source = sources.at(static_cast<size_t>(page.source.value_or(0)));
        return std::string(prefix) + source.name + " · 第 " + std::to_string(page.page.value_or(0) + 1) + " 頁";
    };
    if (page.kind == "blank") {
        line += "空白頁";
    } else if (page.kind == "copied") {
        line += origin("貼入 · ");
    } else {
        line += origin("原頁 · ");
    }
    if (page.clockwiseDegrees != 0) line += " · 另轉 " + std::to_string(page.clockwiseDegrees) + "°";
    return line;
}

nlohmann::json ExportPageLineage::toJSON() const {
    nlohmann::json sourceArray = nlohmann::json::array();
    for (const Source& source : sources) sourceArray.push_back(source.toJSON());
    nlohmann::json pageArray = nlohmann::json::array();
    for (const Page& page : pages) pageArray.push_back(page.toJSON());
    return {{"sources", sourceArray}, {"pages", pageArray}};
}

ExportPageLineage ExportPageLineage::fromJSON(const nlohmann::json& value) {
    requireObject(value, "page lineage");
    const nlohmann::json& sourceArray = jsonfields::require(value, "sources");
    const nlohmann::json& pageArray = jsonfields::require(value, "pages");
    if (!sourceArray.is_array() || !pageArray.is_array()) throw JSONFieldError("page lineage arrays");
    ExportPageLineage lineage;
    for (const auto& entry : sourceArray) lineage.sources.push_back(Source::fromJSON(entry));
    for (const auto& entry : pageArray) lineage.pages.push_back(Page::fromJSON(entry));
    return lineage;
}

}  // namespace velvane::core
