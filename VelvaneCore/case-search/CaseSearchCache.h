#pragma once
// The stored search index of one document of one case: its text units as extracted, the pages
// still without text and those whose recognition is not complete.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct CaseSearchUnit {
    int64_t position = 0;  // page index from 0, or the text document's unit id
    std::string location;
    std::string text;  // as extracted, not trimmed
    std::optional<std::string> sourceKey;

    bool operator==(const CaseSearchUnit&) const = default;
};

struct CaseSearchCache {
    static constexpr int64_t formatVersion = 1;
    static constexpr size_t unitLimit = 100'000;
    static constexpr int64_t encodedSizeLimit = 67'108'864;  // 64 MiB

    int64_t version = formatVersion;
    std::string fingerprint;
    std::string signature;
    std::string kind;  // text, pdf or image
    std::vector<CaseSearchUnit> units;
    std::vector<int64_t> missing;
    std::vector<int64_t> incomplete;

    bool operator==(const CaseSearchCache&) const = default;

    nlohmann::json toJSON() const;
    // Compact canonical JSON, keys sorted.
    std::string encode() const;
    // Throws JSONFieldError (also for text that is no JSON, too deep or holds a NUL).
    static CaseSearchCache decode(std::string_view bytes);
    // Version 1, the document's fingerprint, at most 100,000 units at distinct, non-negative
    // positions.
    bool isValidFor(const std::string& documentFingerprint) const;
};

}  // namespace velvane::core
