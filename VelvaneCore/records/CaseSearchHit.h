#pragma once
// What a case search finds and how far it could look: one located piece of text in a case
// document, one document's coverage, and the answer of one search.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/TextCoordinateConfiguration.h"

namespace velvane::core {

struct CaseSearchHit {
    std::string fingerprint;
    std::string source;  // file URL text
    std::string location;
    std::string context;
    TextCoordinateConfiguration coordinateKind;  // "pdf", "image" or "text" with its version
    int64_t position = 0;
    int64_t offset = 0;  // UTF-16 units in the unit's text
    int64_t length = 0;
    std::optional<std::string> pageTextDigest;
    std::optional<int64_t> contextOffset;
    std::optional<int64_t> occurrence;
    std::optional<std::vector<double>> tableBounds;

    bool operator==(const CaseSearchHit&) const = default;

    // fingerprint:position:offset; length and context play no part.
    std::string id() const;
    // "第 4 頁 · 第 2 處" with an occurrence, else the location alone.
    std::string label() const;
    // The context with the hit in 【】 when the offsets fit inside it, else the context as is.
    std::string markedContext() const;

    // Field order, "kind" last.
    nlohmann::ordered_json toJSON() const;
    static CaseSearchHit fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct CaseSearchCoverage {
    static constexpr const char* readyMessage = "已搜尋";
    static constexpr const char* incompleteMessage = "部分頁面尚無文字或辨識未完整，請先完成 OCR／重試。";

    std::string fingerprint;
    std::string source;
    std::string status;  // ready, partial, needsOCR, missing, changed, busy, error
    std::string message;
    bool reused = false;
    int64_t searchableUnits = 0;
    std::vector<int64_t> missingPositions;
    std::vector<int64_t> incompletePositions;

    bool operator==(const CaseSearchCoverage&) const = default;
    bool isReady() const { return status == "ready"; }

    nlohmann::ordered_json toJSON() const;
    static CaseSearchCoverage fromJSON(const nlohmann::json& value);
};

struct CaseSearchResult {
    UUID project;
    std::vector<CaseSearchHit> hits;
    std::vector<CaseSearchCoverage> documents;
    bool truncated = false;

    bool operator==(const CaseSearchResult&) const = default;
    // Every document "ready" (true for none).
    bool allCoverageReady() const;

    nlohmann::ordered_json toJSON() const;
    static CaseSearchResult fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
