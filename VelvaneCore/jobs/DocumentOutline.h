#pragma once
// A document's outline: ordered entries with a page and a nesting level, one record per document.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct OutlineItem {
    std::string id;  // canonical UUID text, unique within one outline
    std::string title;
    int64_t page = 0;   // zero-based
    int64_t level = 1;  // 1 = top level, at most 6

    bool operator==(const OutlineItem&) const = default;
    nlohmann::json toJSON() const;
    static OutlineItem fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct DocumentOutline {
    static constexpr int64_t currentVersion = 1;
    static constexpr int64_t maximumItems = 2000;
    static constexpr int64_t maximumPages = 100000;

    int64_t version = currentVersion;
    std::string fingerprint;
    int64_t pageCount = 0;
    int64_t revision = 0;
    std::vector<OutlineItem> items;

    DocumentOutline() = default;
    // A new, empty, never saved outline of a document.
    DocumentOutline(std::string fingerprint, int64_t pageCount);

    bool operator==(const DocumentOutline&) const = default;

    // Throws RedactError "文件目錄格式無效。" or the entry message.
    void validate() const;
    // The outline carried onto a new page order: pageMap[n] is the old index of new page n.
    DocumentOutline remapped(const std::vector<int64_t>& pageMap, const std::string& newFingerprint) const;

    nlohmann::json toJSON() const;
    static DocumentOutline fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
