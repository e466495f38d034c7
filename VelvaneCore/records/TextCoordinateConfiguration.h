#pragma once
// A stored value together with the text-extraction version its coordinates belong to. Legacy
// pairs are stored as the bare value so that records written before versions existed still read.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

struct TextCoordinateConfiguration {
    static constexpr const char* unsupportedMessage = "不支援的文字座標格式，請使用相容版本開啟，既有紀錄未變更。";

    std::string value;
    TextExtractionVersion version = TextExtractionVersion::legacy;

    bool operator==(const TextCoordinateConfiguration&) const = default;

    // Legacy: the bare string; otherwise {"format":1,"version",…,"value",…} in that order.
    nlohmann::ordered_json toJSON() const;
    // JSONFieldError for a missing key or unknown version; RedactError(unsupportedMessage) for
    // another format or an object that says legacy.
    static TextCoordinateConfiguration fromJSON(const nlohmann::json& value);

    // The version a new document of that extension (any case, no dot) uses when nothing decides.
    static TextExtractionVersion defaultVersion(std::string_view extension);
    // Whether a version may be used for a source of that extension.
    static bool fits(TextExtractionVersion version, std::string_view extension);
};

}  // namespace velvane::core
