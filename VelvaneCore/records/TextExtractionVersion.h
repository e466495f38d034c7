#pragma once
// Version of the text coordinates of a text or Office document's analysis.
#include <optional>
#include <string>
#include <string_view>

namespace velvane::core {

enum class TextExtractionVersion { legacy, wordControlsV1, powerPointFieldsV1 };

namespace textextraction {
const std::string& rawValue(TextExtractionVersion version);
// Exact raw value; anything else is no version.
std::optional<TextExtractionVersion> fromRawValue(std::string_view raw);
}  // namespace textextraction

}  // namespace velvane::core
