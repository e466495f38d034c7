#pragma once
// The values of a visual comparison: rendered pages, page pairs, the finding of one pair, the
// result of two documents and the request and answer of a pair chosen by hand.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct ComparisonPixels {
    int64_t width = 0;
    int64_t height = 0;
    double pageWidth = 0;
    double pageHeight = 0;
    std::vector<uint8_t> rgba;  // RGBA premultiplied, top row first, no row padding

    void validate() const;  // "視覺比較頁面資料無效。"
};

struct VisualPagePair {
    std::optional<int64_t> before;
    std::optional<int64_t> after;
    std::string alignment;  // "exact", "ordered", "unpaired", "one-sided", "manual"
    bool operator==(const VisualPagePair&) const = default;
    nlohmann::json toJSON() const;
    static VisualPagePair fromJSON(const nlohmann::json& value);
};

struct VisualPageDifference {
    VisualPagePair pair;
    std::string kind;
    std::optional<int64_t> changedPixels;
    std::optional<int64_t> totalPixels;
    bool geometryChanged = false;
    std::vector<std::vector<double>> regions;
    bool operator==(const VisualPageDifference&) const = default;
    nlohmann::json toJSON() const;
    static VisualPageDifference fromJSON(const nlohmann::json& value);

    // A one-sided or unpaired entry: no counts, the whole page marked.
    static VisualPageDifference wholePage(VisualPagePair pair, std::string kind);
};

struct VisualComparisonResult {
    int64_t version = 1;
    std::string beforeFingerprint;
    std::string afterFingerprint;
    int64_t beforePages = 0;
    int64_t afterPages = 0;
    int64_t maxEdge = 0;
    int64_t threshold = 0;
    std::vector<VisualPageDifference> pages;
    bool operator==(const VisualComparisonResult&) const = default;
    nlohmann::json toJSON() const;
    static VisualComparisonResult fromJSON(const nlohmann::json& value);
    // Counts for the command line; neither fingerprints nor entries.
    nlohmann::ordered_json summary() const;
};

struct VisualPairRequest {
    std::string beforeFingerprint;
    std::string afterFingerprint;
    int64_t beforePage = 0;
    int64_t afterPage = 0;
    int64_t maxEdge = 0;
    int64_t threshold = 0;
    bool operator==(const VisualPairRequest&) const = default;
    void validate() const;  // "人工配對參數無效。"
    nlohmann::json toJSON() const;
    static VisualPairRequest fromJSON(const nlohmann::json& value);
};

struct VisualPairComparison {
    VisualPairRequest request;
    VisualPageDifference difference;
    bool operator==(const VisualPairComparison&) const = default;
    nlohmann::json toJSON() const;
    static VisualPairComparison fromJSON(const nlohmann::json& value);
};

std::vector<std::vector<double>> fullPageRegion();

}  // namespace velvane::core
