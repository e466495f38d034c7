#pragma once
// The values of a text comparison: the lines of each side, the runs of unmatched lines and the
// versioned result, with their JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonCheckpoint.h"

namespace velvane::core {

// Four numbers x, y, width, height as fractions of the displayed page, origin top left.
using NormalizedRect = std::vector<double>;

// Finite, inside the unit square within the tolerance, with a positive size.
bool isNormalizedRect(const NormalizedRect& rect, double tolerance = 1.00001);

struct ComparisonUnit {
    int64_t page = 0;
    int64_t line = 0;
    std::string text;
    std::optional<NormalizedRect> rect;
    bool estimated = false;
    bool operator==(const ComparisonUnit&) const = default;

    nlohmann::json toJSON() const;
    static ComparisonUnit fromJSON(const nlohmann::json& value);
};

struct ComparisonDocument {
    static constexpr int64_t maximumPages = 5000;
    static constexpr int64_t maximumUnits = 100000;
    static constexpr int64_t maximumText = 20000000;

    std::string fingerprint;
    int64_t pages = 0;
    std::vector<ComparisonUnit> units;

    // Checks the limits, the order of the lines and their rectangles; throws RedactError.
    void validate(const ComparisonCheckpoint& checkpoint = {}) const;
    std::vector<int64_t> pagesWithoutText() const;

    // The unit-list rules alone, for lists stored elsewhere with a side's fingerprint and pages.
    static void validateUnits(const std::string& fingerprint, int64_t pages, const std::vector<ComparisonUnit>& units,
                              const ComparisonCheckpoint& checkpoint = {});
};

struct ComparisonDifference {
    std::string id;
    std::string kind;  // "inserted", "deleted" or "changed"
    int64_t beforeStart = 0;
    int64_t afterStart = 0;
    std::vector<ComparisonUnit> before;
    std::vector<ComparisonUnit> after;
    bool coarse = false;
    bool operator==(const ComparisonDifference&) const = default;

    nlohmann::json toJSON() const;
    static ComparisonDifference fromJSON(const nlohmann::json& value);
};

struct DocumentComparisonResult {
    int64_t version = 1;
    std::string beforeFingerprint;
    std::string afterFingerprint;
    int64_t beforePages = 0;
    int64_t afterPages = 0;
    std::vector<int64_t> beforePagesWithoutText;
    std::vector<int64_t> afterPagesWithoutText;
    std::vector<ComparisonDifference> differences;
    bool operator==(const DocumentComparisonResult&) const = default;

    // Counts and page indices for the command line; never line text.
    nlohmann::ordered_json summary() const;

    nlohmann::json toJSON() const;
    static DocumentComparisonResult fromJSON(const nlohmann::json& value);
};

namespace comparisonmessages {
inline constexpr const char* documentLimits = "比較文件超過上限或來源資料無效。";
inline constexpr const char* unitsInvalid = "比較文字或來源位置無效。";
inline constexpr const char* rectInvalid = "比較文字座標無效。";
inline constexpr const char* limitInvalid = "比較運算上限無效。";
inline constexpr const char* summaryMessage =
    "僅比較可擷取文字；沒有文字差異不代表圖像、排版或掃描頁相同。詳細內容僅供本機人工檢查。";
}  // namespace comparisonmessages

bool isLowerHexFingerprint(const std::string& text);

}  // namespace velvane::core
