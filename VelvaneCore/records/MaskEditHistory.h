#pragma once
// The persisted undo and redo history of a review: mask edits and page-removal edits, bound to the
// exact document state their lists end in and protected by a checksum. A history is only used for
// the state it was recorded for.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

struct PageRemovalEdit {
    int64_t page = 0;
    bool beforeRemoved = false;
    bool afterRemoved = true;

    // Checks a removed-page set for a page count (the review gate's page-record validation).
    using PageRecordCheck = std::function<void(int64_t pageCount, const std::set<int64_t>& removedPages)>;

    bool operator==(const PageRemovalEdit&) const = default;
    bool isValid() const { return page >= 0 && beforeRemoved != afterRemoved; }
    // The removed pages after applying the edit forwards (redo, perform) or backwards (undo).
    // Throws RedactError when the edit does not fit the current pages; the check's error passes
    // through. Without a check, the page record is checked as having no page arrangement.
    std::set<int64_t> apply(const std::set<int64_t>& removedPages, int64_t pageCount, bool forward,
                            const PageRecordCheck& check = {}) const;
    // The page record check without a page arrangement: a page, pages in range, one page kept.
    static void checkPageRecord(int64_t pageCount, const std::set<int64_t>& removedPages);
    nlohmann::json toJSON() const;
    static PageRemovalEdit fromJSON(const nlohmann::json& value);
};

struct MaskHistoryEntry {
    std::string title;
    std::optional<MaskEdit> edit;
    std::optional<PageRemovalEdit> pageRemoval;

    bool operator==(const MaskHistoryEntry&) const = default;
    static MaskHistoryEntry forEdit(std::string title, MaskEdit edit);
    // Titled "標記移除第 N 頁" or "取消移除第 N 頁".
    static MaskHistoryEntry forPageRemoval(PageRemovalEdit edit);
    std::set<int64_t> affectedPages() const;
    bool isValid() const;
    nlohmann::json toJSON() const;
    static MaskHistoryEntry fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct MaskEditHistory {
    static constexpr size_t entryLimit = 200;

    struct Content {
        int64_t version = 2;
        std::string fingerprint;
        std::string configuration;
        std::optional<TextExtractionVersion> extractionVersion;  // absent means legacy
        std::string reviewSignature;
        std::optional<std::vector<int64_t>> removedPages;
        std::vector<MaskHistoryEntry> undo;
        std::vector<MaskHistoryEntry> redo;

        bool operator==(const Content&) const = default;
        nlohmann::json toJSON() const;
        static Content fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    Content content;
    std::string checksum;

    bool operator==(const MaskEditHistory&) const = default;

    // The history bound to this state. Throws RedactError "復原紀錄超過 200 步上限。" for more than
    // 200 entries; the signature's error passes through.
    static MaskEditHistory capture(const AnalysisCheckpointKey& key, const DocumentReview& review,
                                   const std::set<int64_t>& removedPages, std::vector<MaskHistoryEntry> undo,
                                   std::vector<MaskHistoryEntry> redo);
    // Whether the history may be used for this state; never throws.
    bool matches(const AnalysisCheckpointKey& key, const DocumentReview& review,
                 const std::set<int64_t>& removedPages) const;
    static std::string checksumOf(const Content& content);
    // Appends to undo, keeps the newest 200, empties redo.
    static void record(MaskHistoryEntry entry, std::vector<MaskHistoryEntry>& undo, std::vector<MaskHistoryEntry>& redo);

    nlohmann::json toJSON() const;
    static MaskEditHistory fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
