#pragma once
// A text document read as a list of units: one per line of a plain-text file (terminator
// included), so that joining the unit texts gives the decoded text back exactly. Loading is a
// pure function of the bytes; it reads and writes no file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

struct DocumentJob;

struct DocumentUnit {
    int64_t id = 0;
    std::string location;  // "第 n 行" for a line of plain text
    std::string text;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> visibilityHint;
    std::optional<std::string> sourceKey;
    bool operator==(const DocumentUnit&) const = default;
};

struct TextDocument {
    std::string bytes;          // as given to load
    std::string fileExtension;  // lower case, no dot
    std::vector<DocumentUnit> units;
    std::vector<std::string> notes;
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;
    bool recoveryBoundaries = false;
};

namespace TextDocuments {

constexpr int64_t sourceByteLimit = 33'554'432;
constexpr size_t unitLimit = 20'000;
constexpr size_t textByteLimit = 2'097'152;

const std::set<std::string>& plainTextExtensions();
// Plain text, Office packages and OpenDocument text: lower case, without the dot.
const std::set<std::string>& supportedExtensions();

// Office and OpenDocument packages are refused with "不支援此格式或超過 32 MB。" until their
// text model exists.
TextDocument load(std::string bytes, std::string_view extension, TextExtractionVersion version,
                  bool recoveryBoundaries = false);
// The document of a saved text job, refused when the bytes or their units no longer match it.
TextDocument loadMatching(std::string bytes, const DocumentJob& job);
// A fresh reading without a job (the version the document's work uses: legacy for plain text),
// else the reading that matches the job.
TextDocument open(std::string bytes, const std::filesystem::path& source, const std::optional<DocumentJob>& job);

// A unit as a page-like region: id "u<id>", page = id, unit-square bounds, one glyph for each
// character that is not white space, placed along the unit by UTF-16 offset.
TextRegion matchEntry(const DocumentUnit& unit);
TextRegion region(int64_t unitID, const std::string& text, const std::optional<std::string>& fieldLabel = std::nullopt);
std::vector<TextRegion> regions(const TextDocument& document);

}  // namespace TextDocuments
}  // namespace velvane::core
