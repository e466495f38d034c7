#include "VelvaneCore/records/TextCoordinateConfiguration.h"

#include <algorithm>
#include <cctype>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}
}  // namespace

nlohmann::ordered_json TextCoordinateConfiguration::toJSON() const {
    if (version == TextExtractionVersion::legacy) return value;
    nlohmann::ordered_json object;
    object["format"] = 1;
    object["version"] = textextraction::rawValue(version);
    object["value"] = value;
    return object;
}

TextCoordinateConfiguration TextCoordinateConfiguration::fromJSON(const nlohmann::json& value) {
    if (value.is_string()) return {value.get<std::string>(), TextExtractionVersion::legacy};
    if (!value.is_object()) throw JSONFieldError("coordinate kind is neither text nor object");
    std::optional<TextExtractionVersion> version =
        textextraction::fromRawValue(jsonfields::requireString(value, "version"));
    if (!version) throw JSONFieldError("unknown text extraction version");
    int64_t format = jsonfields::requireInt(value, "format");
    if (format != 1 || *version == TextExtractionVersion::legacy) throw RedactError(unsupportedMessage);
    return {jsonfields::requireString(value, "value"), *version};
}

TextExtractionVersion TextCoordinateConfiguration::defaultVersion(std::string_view extension) {
    const std::string lower = lowered(extension);
    if (lower == "docx") return TextExtractionVersion::wordControlsV1;
    if (lower == "pptx") return TextExtractionVersion::powerPointFieldsV1;
    return TextExtractionVersion::legacy;
}

bool TextCoordinateConfiguration::fits(TextExtractionVersion version, std::string_view extension) {
    const std::string lower = lowered(extension);
    if (version == TextExtractionVersion::wordControlsV1) return lower == "docx";
    if (version == TextExtractionVersion::powerPointFieldsV1) return lower == "pptx";
    return true;
}

}  // namespace velvane::core
