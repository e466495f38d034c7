#pragma once
// The saved, resumable state of one comparison: the two documents as compared, the finished
// text or visual result and the reader's position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonNavigation.h"
#include "VelvaneCore/comparison/ComparisonSource.h"
#include "VelvaneCore/comparison/VisualComparisonNavigation.h"

namespace velvane::core {

struct ComparisonSessionSource {
    std::string originalPath;
    std::string originalFingerprint;
    std::string format;
    std::string previewFingerprint;
    int64_t pages = 0;
    bool operator==(const ComparisonSessionSource&) const = default;

    static ComparisonSessionSource from(const ComparisonSource& source);
    ComparisonSource toComparisonSource(const std::filesystem::path& preview) const;
    nlohmann::json toJSON() const;
    static ComparisonSessionSource fromJSON(const nlohmann::json& value);
};

struct ComparisonSession {
    static constexpr int64_t maximumRevision = 2147483646;

    int64_t version = 1;
    std::string id;
    std::string createdAt;
    std::string mode;  // "text" or "visual"
    int64_t revision = 0;
    std::string updatedAt;
    ComparisonSessionSource before;
    ComparisonSessionSource after;
    std::optional<DocumentComparisonResult> text;
    std::optional<VisualComparisonResult> visual;
    std::optional<std::vector<VisualPageDifference>> pairedPages;
    std::optional<int64_t> selectedIndex;
    std::optional<int64_t> beforePage;
    std::optional<int64_t> afterPage;
    bool operator==(const ComparisonSession&) const = default;

    static ComparisonSession makeTextSession(const ComparisonSource& before, const ComparisonSource& after,
                                             const ComparisonNavigation& navigation);
    static ComparisonSession makeVisualSession(const ComparisonSource& before, const ComparisonSource& after,
                                               const VisualComparisonNavigation& navigation);

    // Throws RedactError "比較工作紀錄無效，未套用舊位置。" (or the unit-list check's own messages).
    void validate(const ComparisonCheckpoint& checkpoint = {}) const;

    nlohmann::json toJSON() const;
    static ComparisonSession fromJSON(const nlohmann::json& value);  // JSONFieldError on wrong types

    // The navigations rebuilt with the stored position.
    ComparisonNavigation textNavigation() const;      // "此紀錄不是文字比較。"
    VisualComparisonNavigation visualNavigation() const;  // "此紀錄不是外觀比較。"
};

namespace comparisonmessages {
inline constexpr const char* sessionInvalid = "比較工作紀錄無效，未套用舊位置。";
}

// Canonical ISO 8601 in UTC with whole seconds and "Z".
bool isCanonicalTimestamp(const std::string& text);
std::string comparisonTimestampNow();
bool isLowerCaseUUID(const std::string& text);
// Not empty, at most 32,768 UTF-8 bytes, no C0 or C1 control character.
bool isPlainName(const std::string& text);

}  // namespace velvane::core
