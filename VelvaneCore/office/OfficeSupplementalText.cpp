#include "VelvaneCore/office/OfficeSupplementalText.h"

#include <cmath>
#include <cstdlib>

#include "VelvaneCore/office-package/OfficeXML.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::OfficeSupplementalText {

namespace {

using namespace officexml;

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
bool isFalse(const std::string& value) {
    const std::string v = lower(value);
    return v == "0" || v == "false" || v == "off";
}
bool isTrue(const std::string& value) {
    const std::string v = lower(value);
    return v == "1" || v == "true" || v == "on";
}

std::optional<double> decimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long> integer(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 18) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (end != text->c_str() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> paragraphHint(xmlNode* paragraph) {
    for (xmlNode* element : descendantElements(paragraph, {"vanish", "webHidden"})) {
        const std::optional<std::string> value = attribute(element, "val");
        if (!value || !isFalse(*value)) return "含隱藏文字設定";
    }
    if (!descendantElements(paragraph, {"delText"}).empty()) return "含修訂刪除文字";
    for (xmlNode* node = paragraph; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
        if (hasLocalName(node, "sld")) {
            const std::optional<std::string> show = attribute(node, "show");
            if (show && isFalse(*show)) return "隱藏投影片";
        } else if (hasLocalName(node, "sp") || hasLocalName(node, "grpSp") || hasLocalName(node, "graphicFrame")) {
            for (xmlNode* hidden :
                 query(node->doc, "./*[starts-with(local-name(),'nv')]/*[local-name()='cNvPr']/@hidden", node))
                if (isTrue(stringValue(hidden))) return "隱藏物件";
        }
    }
    return std::nullopt;
}

std::set<int> hiddenColumns(xmlDoc* worksheet) {
    std::set<int> columns;
    for (xmlNode* column : query(worksheet, "//*[local-name()='col']")) {
        if (!isElement(column)) continue;
        const std::optional<std::string> hidden = attribute(column, "hidden");
        const std::optional<double> width = decimal(attribute(column, "width"));
        if (!((hidden && isTrue(*hidden)) || (width && *width == 0))) continue;
        const std::optional<long> min = integer(attribute(column, "min")), max = integer(attribute(column, "max"));
        if (!min || !max || *min < 1 || *max < *min || *max > 16'384) continue;
        for (long c = *min; c <= *max; ++c) columns.insert(int(c));
    }
    return columns;
}

std::optional<std::string> cellHint(const xmlNode* cell, const std::set<int>& hidden, bool sheetHidden) {
    if (sheetHidden) return "隱藏工作表";
    const xmlNode* row = cell->parent;
    if (isElement(row)) {
        const std::optional<std::string> rowHidden = attribute(row, "hidden");
        const std::optional<double> height = decimal(attribute(row, "ht"));
        if ((rowHidden && isTrue(*rowHidden)) || (height && *height == 0)) return "隱藏列";
    }
    const std::string reference = attribute(cell, "r").value_or("");
    std::string letters;
    for (char c : reference) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        letters += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!letters.empty() && letters.size() <= 3 && hidden.count(columnNumber(letters))) return "隱藏欄";
    return std::nullopt;
}

int columnNumber(std::string_view letters) {
    int value = 0;
    for (char c : letters) value = value * 26 + (c - 64);
    return value;
}

bool isSupplemental(const DocumentUnit& unit, const std::string& ext) {
    if (unit.visibilityHint) return true;
    const std::string& location = unit.location;
    if (ext == "odt") return location.rfind("文件正文 · ", 0) != 0;
    if (ext == "xlsx") {
        static const Regex cell("^(工作表「.+」(?:（隱藏）)?) · ([A-Z]{1,3})([1-9][0-9]{0,6})$");
        if (cell.search(location)) return location.find("（隱藏）") != std::string::npos;
        return true;
    }
    if (ext == "docx") {
        if (location.rfind("本文／表格", 0) == 0) return location.find("描述") != std::string::npos;
        return true;
    }
    if (ext == "pptx") {
        static const Regex paragraph("^投影片 [0-9]+ · (?:表格 .* · )?段落 [0-9]+$");
        return !paragraph.search(location);
    }
    return false;
}

}  // namespace velvane::core::OfficeSupplementalText
