#pragma once
// A text document read as a list of units: one per line of a plain-text file (terminator
// included), so that joining the unit texts gives the decoded text back exactly. Loading is a
// pure function of the bytes; it reads and writes no file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/office/WordPageMargins.h"
#include "VelvaneCore/records/TextExtractionVersion.h"
#include "VelvaneCore/text-model/DocumentUnit.h"
#include "VelvaneCore/text-model/TextLimits.h"

namespace velvane::core {

struct DocumentJob;

struct TextDocument {
    std::string bytes;          // as given to load
    std::string fileExtension;  // lower case, no dot
    std::vector<DocumentUnit> units;
    std::vector<std::string> notes;
    std::set<int64_t> worksheetNameIDs;  // Excel: units holding a sheet name
    TextExtractionVersion extractionVersion = TextExtractionVersion::legacy;
    bool recoveryBoundaries = false;
    std::optional<std::string> preparedODT;
    WordPageMargins wordPageMargins;
    std::map<int64_t, std::vector<std::string>> wordTableHeaders;  // Word: header texts by unit id
};

namespace TextDocuments {

constexpr int64_t sourceByteLimit = 33'554'432;
constexpr size_t unitLimit = TextLimits::unitLimit;
constexpr size_t textByteLimit = TextLimits::textByteLimit;

const std::set<std::string>& plainTextExtensions();
// Plain text, Office packages and OpenDocument text: lower case, without the dot.
const std::set<std::string>& supportedExtensions();
// Word, Excel and PowerPoint packages: "docx", "xlsx", "pptx".
bool isOfficeExtension(const std::string& extension);

// Plain text by lines; Word, Excel and PowerPoint packages by their text bindings. OpenDocument
// text is refused until its engine exists.
TextDocument load(std::string bytes, std::string_view extension, TextExtractionVersion version,
                  bool recoveryBoundaries = false);
// The document of a saved text job, refused when the bytes or their units no longer match it.
TextDocument loadMatching(std::string bytes, const DocumentJob& job);
// The version new text work on a format starts with: Word reads its tabs and breaks; PowerPoint
// stays legacy until its dynamic fields can be frozen; everything else legacy.
TextExtractionVersion defaultVersion(const std::string& extension);
// A fresh reading without a job (in the format's default version), else the reading that matches the job.
TextDocument open(std::string bytes, const std::filesystem::path& source, const std::optional<DocumentJob>& job);

// A unit as a page-like region: id "u<id>", page = id, unit-square bounds, one glyph for each
// character that is not white space, placed along the unit by UTF-16 offset.
TextRegion matchEntry(const DocumentUnit& unit);
TextRegion region(int64_t unitID, const std::string& text, const std::optional<std::string>& fieldLabel = std::nullopt);
std::vector<TextRegion> regions(const TextDocument& document);

}  // namespace TextDocuments
}  // namespace velvane::core
