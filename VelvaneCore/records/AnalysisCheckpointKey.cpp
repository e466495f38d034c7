#include "VelvaneCore/records/AnalysisCheckpointKey.h"

#include <cctype>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* versionMismatchMessage = "文字座標版本與文件格式不符，未變更既有紀錄。";
constexpr const char* unsupportedFormatMessage = "不支援的文字座標格式，請使用相容版本開啟，既有紀錄未變更。";

// scheme ":" rest, the scheme a letter followed by letters, digits, "+", "-" or ".".
bool looksLikeURL(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string asciiLower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string standardizedFileURL(const fs::path& path) {
    return fileurl::encode(fs::absolute(path).lexically_normal());
}

AnalysisCheckpointKey::AnalysisCheckpointKey(const fs::path& source, std::string fingerprint,
                                             std::string configuration, TextExtractionVersion extractionVersion)
    : source(standardizedFileURL(source)),
      fingerprint(std::move(fingerprint)),
      configuration(std::move(configuration)),
      extractionVersion(extractionVersion) {}

AnalysisCheckpointKey AnalysisCheckpointKey::fromSourceURL(std::string sourceURL, std::string fingerprint,
                                                           std::string configuration,
                                                           TextExtractionVersion extractionVersion) {
    AnalysisCheckpointKey key;
    key.source = std::move(sourceURL);
    key.fingerprint = std::move(fingerprint);
    key.configuration = std::move(configuration);
    key.extractionVersion = extractionVersion;
    return key;
}

AnalysisCheckpointKey AnalysisCheckpointKey::withSource(const fs::path& newSource) const {
    AnalysisCheckpointKey copy = *this;
    copy.source = standardizedFileURL(newSource);
    return copy;
}

std::optional<fs::path> AnalysisCheckpointKey::sourcePath() const { return fileurl::decode(source); }

std::string AnalysisCheckpointKey::sourceExtension() const {
    if (auto path = sourcePath()) {
        std::string extension = path->extension().string();
        if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
        return asciiLower(extension);
    }
    std::string name = source.substr(source.find_last_of('/') == std::string::npos ? 0 : source.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : asciiLower(name.substr(dot + 1));
}

std::string AnalysisCheckpointKey::identity() const {
    std::string text = fingerprint + "|" + configuration;
    if (extractionVersion != TextExtractionVersion::legacy)
        text = textextraction::rawValue(extractionVersion) + "|" + text;
    return text;
}

std::string AnalysisCheckpointKey::fileStem() const { return FileDigest::sha256Hex(identity()); }

bool AnalysisCheckpointKey::matchesIgnoringSource(const AnalysisCheckpointKey& other) const {
    return fingerprint == other.fingerprint && configuration == other.configuration &&
           extractionVersion == other.extractionVersion;
}

void AnalysisCheckpointKey::validateExtractionVersion() const {
    switch (extractionVersion) {
        case TextExtractionVersion::legacy: return;
        case TextExtractionVersion::wordControlsV1:
            if (sourceExtension() == "docx") return;
            break;
        case TextExtractionVersion::powerPointFieldsV1:
            if (sourceExtension() == "pptx") return;
            break;
    }
    throw RedactError(versionMismatchMessage);
}

json AnalysisCheckpointKey::toJSON() const {
    validateExtractionVersion();
    json configurationJSON;
    if (extractionVersion == TextExtractionVersion::legacy) {
        configurationJSON = configuration;
    } else {
        configurationJSON = json{{"format", 1},
                                 {"version", textextraction::rawValue(extractionVersion)},
                                 {"value", configuration}};
    }
    return json{{"source", source}, {"fingerprint", fingerprint}, {"configuration", std::move(configurationJSON)}};
}

AnalysisCheckpointKey AnalysisCheckpointKey::fromJSON(const json& value) {
    std::string source = jsonfields::requireString(value, "source");
    if (!looksLikeURL(source)) throw JSONFieldError("key \"source\": not a URL");
    std::string fingerprint = jsonfields::requireString(value, "fingerprint");

    const json& configurationJSON = jsonfields::require(value, "configuration");
    std::string configuration;
    TextExtractionVersion version = TextExtractionVersion::legacy;
    if (configurationJSON.is_string()) {
        configuration = configurationJSON.get<std::string>();
    } else {
        if (!configurationJSON.is_object()) throw JSONFieldError("key \"configuration\": expected a string or an object");
        auto parsed = textextraction::fromRawValue(jsonfields::requireString(configurationJSON, "version"));
        if (!parsed) throw JSONFieldError("key \"version\": unknown text coordinate version");
        int64_t format = jsonfields::requireInt(configurationJSON, "format");
        if (format != 1 || *parsed == TextExtractionVersion::legacy) throw RedactError(unsupportedFormatMessage);
        configuration = jsonfields::requireString(configurationJSON, "value");
        version = *parsed;
    }

    AnalysisCheckpointKey key = fromSourceURL(std::move(source), std::move(fingerprint), std::move(configuration), version);
    key.validateExtractionVersion();
    return key;
}

}  // namespace velvane::core
