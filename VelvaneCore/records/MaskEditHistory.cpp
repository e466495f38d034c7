#include "VelvaneCore/records/MaskEditHistory.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {
const json& arrayMember(const json& object, const char* key) {
    const json& value = require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    return value;
}

std::vector<MaskHistoryEntry> entriesFrom(const json& object, const char* key) {
    std::vector<MaskHistoryEntry> entries;
    for (const json& item : arrayMember(object, key)) entries.push_back(MaskHistoryEntry::fromJSON(item));
    return entries;
}

json entriesJSON(const std::vector<MaskHistoryEntry>& entries) {
    json array = json::array();
    for (const auto& entry : entries) array.push_back(entry.toJSON());
    return array;
}
}  // namespace

// MARK: Page removal

void PageRemovalEdit::checkPageRecord(int64_t pageCount, const std::set<int64_t>& removedPages) {
    if (pageCount < 1) throw RedactError("文件沒有頁面。");
    for (int64_t page : removedPages)
        if (page < 0 || page >= pageCount) throw RedactError("處理紀錄的頁碼無效。");
    if (int64_t(removedPages.size()) >= pageCount) throw RedactError("沒有保留任何頁面。");
}

std::set<int64_t> PageRemovalEdit::apply(const std::set<int64_t>& removedPages, int64_t pageCount, bool forward,
                                         const PageRecordCheck& check) const {
    auto inDocument = [&](int64_t p) { return p >= 0 && p < pageCount; };
    const bool current = removedPages.contains(page);
    const bool fits = isValid() && inDocument(page) && std::all_of(removedPages.begin(), removedPages.end(), inDocument) &&
                      current == (forward ? beforeRemoved : afterRemoved);
    if (!fits) throw RedactError("頁面復原紀錄與目前狀態不符，未變更頁面。");
    std::set<int64_t> result = removedPages;
    if (forward ? afterRemoved : beforeRemoved)
        result.insert(page);
    else
        result.erase(page);
    if (check)
        check(pageCount, result);
    else
        checkPageRecord(pageCount, result);
    return result;
}

json PageRemovalEdit::toJSON() const {
    return json{{"page", page}, {"beforeRemoved", beforeRemoved}, {"afterRemoved", afterRemoved}};
}

PageRemovalEdit PageRemovalEdit::fromJSON(const json& value) {
    return PageRemovalEdit{requireInt(value, "page"), requireBool(value, "beforeRemoved"), requireBool(value, "afterRemoved")};
}

// MARK: Entries

MaskHistoryEntry MaskHistoryEntry::forEdit(std::string title, MaskEdit edit) {
    return MaskHistoryEntry{std::move(title), std::move(edit), std::nullopt};
}

MaskHistoryEntry MaskHistoryEntry::forPageRemoval(PageRemovalEdit edit) {
    std::string title = std::string(edit.afterRemoved ? "標記移除" : "取消移除") + "第 " + std::to_string(edit.page + 1) + " 頁";
    return MaskHistoryEntry{std::move(title), std::nullopt, edit};
}

std::set<int64_t> MaskHistoryEntry::affectedPages() const {
    if (edit) return edit->pages;
    if (pageRemoval) return {pageRemoval->page};
    return {};
}

bool MaskHistoryEntry::isValid() const {
    if (!pageRemoval) return edit.has_value();
    return !edit && pageRemoval->isValid();
}

json MaskHistoryEntry::toJSON() const {
    json object{{"title", title}};
    if (edit) object["edit"] = edit->toJSON();
    if (pageRemoval) object["pageRemoval"] = pageRemoval->toJSON();
    return object;
}

MaskHistoryEntry MaskHistoryEntry::fromJSON(const json& value) {
    MaskHistoryEntry entry;
    entry.title = requireString(value, "title");
    if (auto it = value.find("edit"); it != value.end() && !it->is_null()) entry.edit = MaskEdit::fromJSON(*it);
    if (auto it = value.find("pageRemoval"); it != value.end() && !it->is_null())
        entry.pageRemoval = PageRemovalEdit::fromJSON(*it);
    return entry;
}

// MARK: History

json MaskEditHistory::Content::toJSON() const {
    json object{{"version", version},
                {"fingerprint", fingerprint},
                {"configuration", configuration},
                {"reviewSignature", reviewSignature},
                {"undo", entriesJSON(undo)},
                {"redo", entriesJSON(redo)}};
    if (extractionVersion) object["extractionVersion"] = textextraction::rawValue(*extractionVersion);
    if (removedPages) object["removedPages"] = *removedPages;
    return object;
}

MaskEditHistory::Content MaskEditHistory::Content::fromJSON(const json& value) {
    Content content;
    content.version = requireInt(value, "version");
    content.fingerprint = requireString(value, "fingerprint");
    content.configuration = requireString(value, "configuration");
    if (auto raw = optionalString(value, "extractionVersion")) {
        auto version = textextraction::fromRawValue(*raw);
        if (!version) throw JSONFieldError("key \"extractionVersion\": unknown version");
        content.extractionVersion = *version;
    }
    content.reviewSignature = requireString(value, "reviewSignature");
    if (auto it = value.find("removedPages"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) throw JSONFieldError("key \"removedPages\": expected an array");
        std::vector<int64_t> pages;
        for (const json& page : *it) {
            if (!page.is_number_integer()) throw JSONFieldError("key \"removedPages\": expected integers");
            pages.push_back(page.get<int64_t>());
        }
        content.removedPages = std::move(pages);
    }
    content.undo = entriesFrom(value, "undo");
    content.redo = entriesFrom(value, "redo");
    return content;
}

std::string MaskEditHistory::checksumOf(const Content& content) {
    return FileDigest::sha256Hex(CanonicalJSON::write(content.toJSON()));
}

MaskEditHistory MaskEditHistory::capture(const AnalysisCheckpointKey& key, const DocumentReview& review,
                                         const std::set<int64_t>& removedPages, std::vector<MaskHistoryEntry> undo,
                                         std::vector<MaskHistoryEntry> redo) {
    if (undo.size() + redo.size() > entryLimit) throw RedactError("復原紀錄超過 200 步上限。");
    MaskEditHistory history;
    Content& c = history.content;
    const bool legacy = key.extractionVersion == TextExtractionVersion::legacy;
    c.version = legacy ? 2 : 3;
    if (!legacy) c.extractionVersion = key.extractionVersion;
    c.fingerprint = key.fingerprint;
    c.configuration = key.configuration;
    c.reviewSignature = review.signature();
    c.removedPages = std::vector<int64_t>(removedPages.begin(), removedPages.end());
    c.undo = std::move(undo);
    c.redo = std::move(redo);
    history.checksum = checksumOf(c);
    return history;
}

bool MaskEditHistory::matches(const AnalysisCheckpointKey& key, const DocumentReview& review,
                              const std::set<int64_t>& removedPages) const {
    const Content& c = content;
    if (c.version < 1 || c.version > 3) return false;
    if (c.fingerprint != key.fingerprint || c.configuration != key.configuration) return false;
    const TextExtractionVersion stored = c.extractionVersion.value_or(TextExtractionVersion::legacy);
    if (stored != key.extractionVersion) return false;
    if ((c.version == 3) != (stored != TextExtractionVersion::legacy)) return false;
    if (c.undo.size() + c.redo.size() > entryLimit) return false;
    for (const auto* list : {&c.undo, &c.redo})
        for (const auto& entry : *list)
            if (entry.title.empty() || unicode::graphemeCount(entry.title) > 200 || !entry.isValid()) return false;
    try {
        if (checksumOf(c) != checksum) return false;
        if (review.signature() != c.reviewSignature) return false;
    } catch (...) {
        return false;
    }
    if (c.version == 1) {
        if (c.removedPages) return false;
        for (const auto* list : {&c.undo, &c.redo})
            for (const auto& entry : *list)
                if (entry.pageRemoval) return false;
        return true;
    }
    return c.removedPages && *c.removedPages == std::vector<int64_t>(removedPages.begin(), removedPages.end());
}

void MaskEditHistory::record(MaskHistoryEntry entry, std::vector<MaskHistoryEntry>& undo,
                             std::vector<MaskHistoryEntry>& redo) {
    undo.push_back(std::move(entry));
    if (undo.size() > entryLimit) undo.erase(undo.begin(), undo.begin() + long(undo.size() - entryLimit));
    redo.clear();
}

json MaskEditHistory::toJSON() const { return json{{"content", content.toJSON()}, {"checksum", checksum}}; }

MaskEditHistory MaskEditHistory::fromJSON(const json& value) {
    MaskEditHistory history;
    history.content = Content::fromJSON(require(value, "content"));
    history.checksum = requireString(value, "checksum");
    return history;
}

}  // namespace velvane::core
