#include "VelvaneCore/records/ExportTableOrigin.h"

#include "VelvaneCore/records/ExportPageLineage.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

bool hasControlCharacter(const std::string& text) {
    if (!unicode::isValidUTF8(text)) return true;
    for (char32_t c : unicode::toUTF32(text)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool piecesAreNamed(const std::string& part) {
    size_t start = 0;
    while (true) {
        size_t slash = part.find('/', start);
        std::string piece = part.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

void ExportTableOrigin::validate(int64_t inputCount) const {
    const RedactError invalid("表格來源歸檔格式無效。");
    if (inputIndex < 0 || inputIndex >= inputCount) throw invalid;
    if (tableIndex < 0 || tableIndex > 999) throw invalid;
    if (sourceIndex && (*sourceIndex < 0 || *sourceIndex > 4999)) throw invalid;
    if (part.empty() || part.size() > 1024) throw invalid;
    if (part.front() == '/') throw invalid;
    if (part.find('\\') != std::string::npos) throw invalid;
    if (hasControlCharacter(part)) throw invalid;
    if (!piecesAreNamed(part)) throw invalid;
}

nlohmann::json ExportTableOrigin::toJSON() const {
    nlohmann::json object = {{"inputIndex", inputIndex}, {"part", part}, {"tableIndex", tableIndex}};
    jsonfields::putOptional(object, "sourceIndex", sourceIndex);
    return object;
}

ExportTableOrigin ExportTableOrigin::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("table origin is not an object");
    ExportTableOrigin origin;
    origin.inputIndex = jsonfields::requireInt(value, "inputIndex");
    origin.part = jsonfields::requireString(value, "part");
    origin.tableIndex = jsonfields::requireInt(value, "tableIndex");
    origin.sourceIndex = exportrecords::optionalInteger(value, "sourceIndex");
    return origin;
}

}  // namespace velvane::core
