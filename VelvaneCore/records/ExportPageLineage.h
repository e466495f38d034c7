#pragma once
// Where every page of an arranged export came from: a page of the main document, an inserted
// blank page or a page pasted from another document, with the rotation the export applied.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct PDFPageArrangement;

struct ExportPageLineage {
    struct Source {
        std::string hash;
        std::string name;
        int64_t pageCount = 0;

        bool operator==(const Source&) const = default;
        nlohmann::json toJSON() const;
        static Source fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    struct Page {
        std::string kind;  // "original", "blank" or "copied"
        std::optional<int64_t> source;
        std::optional<int64_t> page;
        int64_t clockwiseDegrees = 0;
        std::optional<std::string> snapshot;
        std::optional<std::string> occurrence;

        bool operator==(const Page&) const = default;
        nlohmann::json toJSON() const;
        static Page fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    static constexpr int64_t maximumEntries = 100000;

    std::vector<Source> sources;
    std::vector<Page> pages;

    bool operator==(const ExportPageLineage&) const = default;

    // Throws RedactError with one of the lineage messages; mainHash is the main document's hash.
    void validate(const std::string& mainHash) const;
    // One line describing output page `index`; only for a validated lineage.
    std::string pageDescription(size_t index) const;

    nlohmann::json toJSON() const;
    static ExportPageLineage fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

namespace exportrecords {
// Exactly 64 characters, each 0-9 or a-f.
bool isLowerHexDigest(const std::string& text);
// True when some scalar of the text is of general category Cc or Cf (ill-formed UTF-8 counts).
bool containsControlOrFormat(const std::string& text);
// A JSON value that is absent or null reads as absent.
std::optional<int64_t> optionalInteger(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);
}  // namespace exportrecords

}  // namespace velvane::core
