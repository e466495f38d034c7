#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core::textextraction {

const std::string& rawValue(TextExtractionVersion version) {
    static const std::string legacy = "legacy", word = "wordControlsV1", slides = "powerPointFieldsV1";
    switch (version) {
        case TextExtractionVersion::wordControlsV1: return word;
        case TextExtractionVersion::powerPointFieldsV1: return slides;
        case TextExtractionVersion::legacy: break;
    }
    return legacy;
}

std::optional<TextExtractionVersion> fromRawValue(std::string_view raw) {
    if (raw == "legacy") return TextExtractionVersion::legacy;
    if (raw == "wordControlsV1") return TextExtractionVersion::wordControlsV1;
    if (raw == "powerPointFieldsV1") return TextExtractionVersion::powerPointFieldsV1;
    return std::nullopt;
}

}  // namespace velvane::core::textextraction
