#pragma once
// A text document read as a list of units, one per line of a plain-text file.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/jobs/TextExtractionVersion.h"

namespace velvane::core {

struct DocumentUnit {
    int64_t id = 0;
    std::string location;
    std::string text;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> visibilityHint;
    std::optional<std::string> sourceKey;
    bool operator==(const DocumentUnit&) const = default;
};

struct TextDocument {
    std::string bytes;
    std::vector<DocumentUnit> units;
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;
};

namespace TextDocuments {
// Lower-case extensions of text documents, Office and ODT included.
const std::set<std::string>& supportedExtensions();
}  // namespace TextDocuments

}  // namespace velvane::core
