#pragma once
// The identity of one analysis of one document. Its identity text, hashed, is the stem of every
// record file of that analysis; the source location takes no part, so a moved file keeps them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

struct AnalysisCheckpointKey {
    std::string source;  // absolute URL text of the document, standardised when built here
    std::string fingerprint;
    std::string configuration;
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;

    AnalysisCheckpointKey() = default;
    // The source path becomes its standardised file URL ("." and ".." removed).
    AnalysisCheckpointKey(const std::filesystem::path& source, std::string fingerprint,
                          std::string configuration,
                          TextExtractionVersion extractionVersion = TextExtractionVersion::legacy);
    // Keeps a URL text as given (a key decoded from a record).
    static AnalysisCheckpointKey fromSourceURL(std::string sourceURL, std::string fingerprint,
                                               std::string configuration,
                                               TextExtractionVersion extractionVersion);

    // Same fingerprint, configuration and version, another (standardised) source.
    AnalysisCheckpointKey withSource(const std::filesystem::path& source) const;
    // The source as a local path; nullopt when it is not a file URL.
    std::optional<std::filesystem::path> sourcePath() const;
    // Lower-cased path extension of the source ("" when it has none).
    std::string sourceExtension() const;

    // [version "|"] fingerprint "|" configuration, nothing escaped.
    std::string identity() const;
    // The 64-character record stem: lower-case SHA-256 hex of the identity's UTF-8 bytes.
    std::string fileStem() const;

    bool operator==(const AnalysisCheckpointKey&) const = default;
    // Fingerprint, configuration and extraction version equal; the source ignored.
    bool matchesIgnoringSource(const AnalysisCheckpointKey& other) const;

    // Throws RedactError "文字座標版本與文件格式不符，未變更既有紀錄。".
    void validateExtractionVersion() const;

    // {"source","fingerprint","configuration"}; validates first, so a bad key is never written.
    nlohmann::json toJSON() const;
    // Throws JSONFieldError for malformed members and RedactError for the two format refusals.
    static AnalysisCheckpointKey fromJSON(const nlohmann::json& value);
};

// A standardised file URL for a path (absolute, lexically normal).
std::string standardizedFileURL(const std::filesystem::path& path);

}  // namespace velvane::core
