#include "VelvaneCore/text-documents/TextDocument.h"

#include <algorithm>

#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::TextDocuments {

namespace {

const char* plainTextNote = "以 UTF-8 文字處理，保留換行；預覽顯示實際文字，不執行 HTML、XML 或其他指令。";
const char* wordNote =
    "包含本文、表格所有段落、頁首頁尾、註解與修訂文字。保留文字排版；超連結僅保留可見文字。作者、列印設定、文件屬性、自訂 "
    "XML、書籤與一般欄位指令會清除；可核對的頁碼與總頁數在未改動的頁邊段落中保留。";
const char* excelNote =
    "包含隱藏工作表、儲存格、註解與工作表名稱。保留合併儲存格、字型與數值格式；公式轉為快取值。超連結、篩選、下拉選單、條件格式、"
    "智慧表格定義、額外的擴充功能資料與文件屬性會清除。";
const char* powerPointNote =
    "包含投影片（含隱藏）、文字方塊、表格、備忘稿、母片、版面配置及傳統註解。保留版面與文字格式；替換後可能需要調整文字框。超連結、"
    "動畫、標籤、作者及文件屬性會清除，動態欄位轉為現有文字。圖片、影音、圖表、SmartArt、嵌入物件與新版協作註解不支援，請改用 PDF "
    "流程。";


void checkLimits(const std::vector<DocumentUnit>& units) {
    size_t textBytes = 0;
    for (const DocumentUnit& unit : units) textBytes += unit.text.size();
    if (units.size() > unitLimit || textBytes > textByteLimit)
        throw RedactError("文件文字超過 2 MB 或 20,000 個區段，請先分割文件。");
}

void loadPackage(TextDocument& document) {
    OfficePackage package(document.bytes, document.fileExtension, document.extractionVersion,
                          document.recoveryBoundaries);
    document.units = package.units();
    for (const DocumentUnit& unit : document.units)
        if (package.bindings[size_t(unit.id)].isWorksheetName) document.worksheetNameIDs.insert(unit.id);
    document.notes = {document.fileExtension == "pptx"   ? powerPointNote
                      : document.fileExtension == "xlsx" ? excelNote
                                                         : wordNote};
    document.wordPageMargins = package.wordPageMargins;
    document.wordTableHeaders = package.wordTableHeaders;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

bool fits(TextExtractionVersion version, const std::string& extension) {
    switch (version) {
        case TextExtractionVersion::legacy: return true;
        case TextExtractionVersion::wordControlsV1: return extension == "docx";
        case TextExtractionVersion::powerPointFieldsV1: return extension == "pptx";
    }
    return false;
}

bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029; }

// Lines with their terminators (CR LF counts as one).
std::vector<std::u16string_view> lines(std::u16string_view text) {
    std::vector<std::u16string_view> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !isTerminator(text[end])) ++end;
        if (end < text.size()) end += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

}  // namespace

const std::set<std::string>& plainTextExtensions() {
    static const std::set<std::string> extensions{"txt", "md",   "csv", "tsv",  "log", "dat",
                                                  "json", "xml", "html", "htm", "yaml", "yml"};
    return extensions;
}

bool isOfficeExtension(const std::string& extension) {
    return extension == "docx" || extension == "xlsx" || extension == "pptx";
}

const std::set<std::string>& supportedExtensions() {
    static const std::set<std::string> extensions = [] {
        std::set<std::string> all = plainTextExtensions();
        all.insert({"docx", "xlsx", "pptx", "odt"});
        return all;
    }();
    return extensions;
}

TextDocument load(std::string bytes, std::string_view extension, TextExtractionVersion version,
                  bool recoveryBoundaries) {
    TextDocument document;
    document.fileExtension = lowered(extension);
    if (!fits(version, document.fileExtension)) throw RedactError("文字版本與來源格式不符。");
    if (int64_t(bytes.size()) > sourceByteLimit ||
        !(plainTextExtensions().count(document.fileExtension) || isOfficeExtension(document.fileExtension)))
        throw RedactError("不支援此格式或超過 32 MB。");
    document.extractionVersion = version;
    document.recoveryBoundaries = recoveryBoundaries;
    if (isOfficeExtension(document.fileExtension)) {
        document.bytes = std::move(bytes);
        loadPackage(document);
        checkLimits(document.units);
        return document;
    }
    if (!unicode::isValidUTF8(bytes)) throw RedactError("文字文件必須使用 UTF-8 編碼。");
    const std::u16string text = unicode::toUTF16(bytes);
    size_t textBytes = 0;
    for (std::u16string_view line : lines(text)) {
        DocumentUnit unit;
        unit.id = int64_t(document.units.size());
        unit.location = "第 " + std::to_string(unit.id + 1) + " 行";
        unit.text = unicode::fromUTF16(line);
        textBytes += unit.text.size();
        document.units.push_back(std::move(unit));
        if (document.units.size() > unitLimit) break;
    }
    if (document.units.empty()) document.units.push_back(DocumentUnit{0, "空白文件", "", {}, {}, {}});
    if (document.units.size() > unitLimit || textBytes > textByteLimit)
        throw RedactError("文件文字超過 2 MB 或 20,000 個區段，請先分割文件。");
    document.notes = {plainTextNote};
    document.bytes = std::move(bytes);
    document.extractionVersion = version;
    document.recoveryBoundaries = recoveryBoundaries;
    return document;
}

TextExtractionVersion defaultVersion(const std::string& extension) {
    return extension == "docx" ? TextExtractionVersion::wordControlsV1 : TextExtractionVersion::legacy;
}

TextDocument loadMatching(std::string bytes, const DocumentJob& job) {
    const char* mismatch = "文字來源與保存的遮蔽工作不符，未套用舊位置。";
    if (!job.isText || sha256Hex(bytes) != job.key.fingerprint) throw RedactError(mismatch);
    job.key.validateExtractionVersion();
    TextDocument document = load(std::move(bytes), job.key.sourceExtension(), job.key.extractionVersion);
    if (int64_t(document.units.size()) != job.pageCount) throw RedactError("文字範圍與保存的工作不符。");
    return document;
}

TextDocument open(std::string bytes, const std::filesystem::path& source, const std::optional<DocumentJob>& job) {
    if (job) return loadMatching(std::move(bytes), *job);
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return load(std::move(bytes), extension, defaultVersion(lowered(extension)));
}

TextRegion region(int64_t unitID, const std::string& text, const std::optional<std::string>& fieldLabel) {
    TextRegion region;
    region.id = "u" + std::to_string(unitID);
    region.page = unitID;
    region.text = text;
    region.bounds = Rect{0, 0, 1, 1};
    region.confidence = 1.0f;
    region.fieldLabel = fieldLabel;
    const int64_t length = unicode::utf16Length(text);
    const double scale = length <= 1 ? 1.0 : double(length);
    for (const textmatching::CharacterEntry& entry : textmatching::matchingCharacters(text))
        region.glyphs.push_back(TextGlyph{
            entry.range, Rect{double(entry.range.location) / scale, 0.1, double(entry.range.length) / scale, 0.1}});
    return region;
}

TextRegion matchEntry(const DocumentUnit& unit) { return region(unit.id, unit.text, unit.fieldLabel); }

std::vector<TextRegion> regions(const TextDocument& document) {
    std::vector<TextRegion> result;
    result.reserve(document.units.size());
    for (const DocumentUnit& unit : document.units) result.push_back(matchEntry(unit));
    return result;
}

}  // namespace velvane::core::TextDocuments
