#include "VelvaneCore/jobs/DocumentOutline.h"

#include <unicode/uchar.h>

#include <unordered_map>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;

namespace {

constexpr const char* formatMessage = "文件目錄格式無效。";
constexpr const char* entryMessage = "目錄標題、頁碼或層級無效；第一筆須為第一層，往下不可跳級。";
constexpr const char* pageMapMessage = "目錄目的頁對應無效。";
constexpr int64_t maximumTitleLength = 200;

bool holdsControlCharacter(const std::string& text) {
    for (char32_t c : unicode::toUTF32(text)) {
        int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool validTitle(const std::string& title) {
    if (unicode::trimmed(title).empty()) return false;
    if (unicode::utf16Length(title) > maximumTitleLength) return false;
    return !holdsControlCharacter(title);
}

}  // namespace

json OutlineItem::toJSON() const {
    return json{{"id", id}, {"title", title}, {"page", page}, {"level", level}};
}

OutlineItem OutlineItem::fromJSON(const json& value) {
    OutlineItem item;
    item.id = jsonfields::requireString(value, "id");
    item.title = jsonfields::requireString(value, "title");
    item.page = jsonfields::requireInt(value, "page");
    item.level = jsonfields::requireInt(value, "level");
    return item;
}

DocumentOutline::DocumentOutline(std::string fingerprint, int64_t pageCount)
    : fingerprint(std::move(fingerprint)), pageCount(pageCount) {}

void DocumentOutline::validate() const {
    if (version != currentVersion) throw RedactError(formatMessage);
    if (revision < 0 || revision > 2147483647) throw RedactError(formatMessage);
    if (pageCount < 1 || pageCount > maximumPages) throw RedactError(formatMessage);
    if (int64_t(items.size()) > maximumItems) throw RedactError(formatMessage);
    // Lower case only: the fingerprint names the outline's file, so one document has one spelling.
    if (!digest::isSHA256HexDigest(fingerprint)) throw RedactError(formatMessage);
    std::unordered_set<std::string> ids;
    for (const OutlineItem& item : items) {
        if (!ids.insert(item.id).second) throw RedactError(formatMessage);
    }

    int64_t previousLevel = 0;
    for (const OutlineItem& item : items) {
        bool ok = UUID::parse(item.id).has_value() && item.page >= 0 && item.page < pageCount &&
                  item.level >= 1 && item.level <= 6 && item.level <= previousLevel + 1 &&
                  validTitle(item.title);
        if (!ok) throw RedactError(entryMessage);
        previousLevel = item.level;
    }
}

DocumentOutline DocumentOutline::remapped(const std::vector<int64_t>& pageMap,
                                          const std::string& newFingerprint) const {
    validate();
    if (pageMap.empty()) throw RedactError(pageMapMessage);
    std::unordered_map<int64_t, int64_t> newIndexOf;
    for (size_t n = 0; n < pageMap.size(); ++n) {
        int64_t old = pageMap[n];
        if (old < 0 || old >= pageCount) throw RedactError(pageMapMessage);
        if (!newIndexOf.emplace(old, int64_t(n)).second) throw RedactError(pageMapMessage);
    }

    struct Frame {
        int64_t oldLevel;
        int64_t newLevel;
        bool dropped;
    };
    std::vector<Frame> stack;
    DocumentOutline result(newFingerprint, int64_t(pageMap.size()));
    for (const OutlineItem& item : items) {
        while (!stack.empty() && stack.back().oldLevel >= item.level) stack.pop_back();
        auto found = newIndexOf.find(item.page);
        if (found == newIndexOf.end()) {
            stack.push_back({item.level, 0, true});
            continue;
        }
        int64_t newLevel = 1;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if (!it->dropped) {
                newLevel = it->newLevel + 1;
                break;
            }
        }
        stack.push_back({item.level, newLevel, false});
        result.items.push_back(OutlineItem{item.id, item.title, found->second, newLevel});
    }
    result.validate();
    return result;
}

json DocumentOutline::toJSON() const {
    json list = json::array();
    for (const OutlineItem& item : items) list.push_back(item.toJSON());
    return json{{"version", version}, {"fingerprint", fingerprint}, {"pageCount", pageCount},
                {"revision", revision}, {"items", std::move(list)}};
}

DocumentOutline DocumentOutline::fromJSON(const json& value) {
    DocumentOutline outline;
    outline.version = jsonfields::requireInt(value, "version");
    outline.fingerprint = jsonfields::requireString(value, "fingerprint");
    outline.pageCount = jsonfields::requireInt(value, "pageCount");
    outline.revision = jsonfields::requireInt(value, "revision");
    const json& list = jsonfields::require(value, "items");
    if (!list.is_array()) throw JSONFieldError("key \"items\": expected an array");
    for (const json& entry : list) outline.items.push_back(OutlineItem::fromJSON(entry));
    return outline;
}

}  // namespace velvane::core
