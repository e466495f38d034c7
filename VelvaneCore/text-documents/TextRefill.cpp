#include "VelvaneCore/text-documents/TextRefill.h"

#include <map>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ReadableIdentities.h"
#include "VelvaneCore/codebook/RecoveryTokens.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::TextDocuments {

namespace {

bool parsesAsJSON(const std::string& bytes) {
    return nlohmann::json::accept(bytes);
}

bool isOfficePackage(const std::string& extension) {
    return extension == "docx" || extension == "xlsx" || extension == "pptx";
}

// Word stores a carriage return as a plain break, and CR LF as one.
std::string asWritten(const std::string& text, const std::string& extension) {
    if (extension != "docx" || text.find('\r') == std::string::npos) return text;
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
            continue;
        }
        result += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return result;
}

// The unit's text with every match replaced by its original, counting the replacements.
std::string refillUnit(const std::string& text, const Regex& codes, const std::map<std::string, std::string>& table,
                       int64_t& count) {
    std::vector<RegexMatch> matches = codes.allMatches(text);
    std::string refilled = text;
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        auto entry = table.find(match->text);
        if (entry == table.end()) throw RedactError("文件含有不屬於這份還原檔的代號，停止回填。");
        size_t from = unicode::byteOffsetOfUTF16(text, match->range.location);
        size_t to = unicode::byteOffsetOfUTF16(text, match->range.end());
        refilled.replace(from, to - from, entry->second);
        ++count;
    }
    return refilled;
}

}  // namespace

std::string writeBack(const TextDocument& document, const std::vector<std::string>& texts, bool reflowSlides) {
    if (texts.size() != document.units.size()) throw RedactError("文件區段數量不符。");
    if (document.fileExtension == "odt") throw RedactError("ODT 尚未完成內容檢查。");
    if (isOfficePackage(document.fileExtension)) {
        OfficePackage package(document.bytes, document.fileExtension, document.extractionVersion,
                              document.recoveryBoundaries);
        std::string output = package.writeBack(texts, reflowSlides);
        // The copy must read back as exactly the texts it was asked to hold.
        const TextDocument written =
            load(output, document.fileExtension, document.extractionVersion, document.recoveryBoundaries);
        if (written.units.size() != texts.size()) throw RedactError("Office 替換後文字驗證失敗。");
        for (size_t i = 0; i < texts.size(); ++i)
            if (asWritten(written.units[i].text, document.fileExtension) != asWritten(texts[i], document.fileExtension))
                throw RedactError("Office 替換後文字驗證失敗。");
        return output;
    }
    std::string output;
    for (const std::string& text : texts) output += text;
    if (document.fileExtension == "json" && parsesAsJSON(document.bytes) && !parsesAsJSON(output))
        throw RedactError("替換會破壞 JSON 結構。請先將個資數值改為字串，或改用純文字副本。");
    return output;
}

TextDocument prepareForRefill(const TextDocument& document) {
    if (document.fileExtension == "docx" && document.extractionVersion == TextExtractionVersion::legacy)
        return load(document.bytes, "docx", TextExtractionVersion::wordControlsV1, false);
    if (document.fileExtension == "pptx" && !document.recoveryBoundaries)
        return load(document.bytes, "pptx", document.extractionVersion, true);
    return document;
}

std::string restoreEdited(const TextDocument& given, const std::vector<RecoveryEntry>& entries) {
    TextDocument document = prepareForRefill(given);
    if (!supportedExtensions().contains(document.fileExtension) || entries.empty())
        throw RedactError("此格式或還原檔不支援編修後回填，請改用完整原檔還原。");
    std::map<std::string, std::string> table;
    std::vector<std::string> tokens;
    for (const RecoveryEntry& entry : entries) {
        if (!table.emplace(entry.token, entry.original).second) throw RedactError("還原對照有重複代號，停止回填。");
        tokens.push_back(entry.token);
    }
    const Regex codes(RecoveryTokens::tokenPattern(tokens));
    int64_t count = 0;
    std::vector<std::string> texts;
    texts.reserve(document.units.size());
    for (const DocumentUnit& unit : document.units) {
        RecoveryTokens::rejectSplitCodes(unit.text);
        std::string refilled = refillUnit(unit.text, codes, table, count);
        std::string residue = codes.replaceAll(unit.text, "");
        if (RecoveryTokens::containsCode(residue) || ReadableIdentities::hasDamagedPseudonym(residue, tokens))
            throw RedactError("部分代號已被修改或截斷，無法安全回填。");
        texts.push_back(std::move(refilled));
    }
    if (count == 0) throw RedactError("文件沒有這份還原檔的代號，未產生還原文件。");
    return writeBack(document, texts, false);
}

}  // namespace velvane::core::TextDocuments
