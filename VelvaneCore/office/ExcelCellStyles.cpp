#include "VelvaneCore/office/ExcelCellStyles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office-package/OfficeXML.h"

namespace velvane::core::ExcelCellStyles {

namespace {

using namespace officexml;

bool isBuiltInDate(long id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code is a date or time format when, outside quoted text, escapes and colour or locale
// brackets, it uses a day, month, year, hour or second placeholder.
bool isDateCode(const std::string& code) {
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            const size_t end = code.find(']', i);
            if (end == std::string::npos) return false;
            const std::string inside = code.substr(i + 1, end - i - 1);
            if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' ||
                                    inside[0] == 's' || inside[0] == 'S'))
                return true;
            i = end;
            continue;
        }
        switch (std::tolower(static_cast<unsigned char>(c))) {
            case 'y': case 'd': case 'h': case 's': case 'm': return true;
            default: break;
        }
    }
    return false;
}

std::optional<long> parseInteger(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (end != text->c_str() + text->size() || value < 0) return std::nullopt;
    return value;
}

// Days since 1970-01-01 to a civil date.
void civil(long days, int& year, int& month, int& day) {
    days += 719'468;
    const long era = (days >= 0 ? days : days - 146'096) / 146'097;
    const long doe = days - era * 146'097;
    const long yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::vector<xmlNode*> cellFormats(xmlDoc* styles) {
    return query(styles, "//*[local-name()='cellXfs']/*[local-name()='xf']");
}

}  // namespace

std::optional<std::string> excelDateText(const std::string& value, const std::optional<std::string>& style,
                                         xmlDoc* styles, bool date1904) {
    if (!styles) return std::nullopt;
    const std::optional<long> index = style ? parseInteger(style) : std::optional<long>(0);
    const std::vector<xmlNode*> formats = cellFormats(styles);
    if (!index || size_t(*index) >= formats.size()) return std::nullopt;
    const std::optional<long> id = parseInteger(attribute(formats[size_t(*index)], "numFmtId").value_or("0"));
    if (!id) return std::nullopt;
    bool date = isBuiltInDate(*id);
    for (xmlNode* format : query(styles, "//*[local-name()='numFmts']/*[local-name()='numFmt']"))
        if (parseInteger(attribute(format, "numFmtId")) == id) date = isDateCode(attribute(format, "formatCode").value_or(""));
    if (!date) return std::nullopt;
    char* end = nullptr;
    const double serial = std::strtod(value.c_str(), &end);
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(serial) || serial < 0 ||
        serial > 2'958'465)
        return std::nullopt;
    long whole = long(std::floor(serial));
    long seconds = std::lround((serial - double(whole)) * 86'400.0);
    if (seconds >= 86'400) {
        ++whole;
        seconds -= 86'400;
    }
    int year = 1900, month = 2, day = 29;
    if (date1904) {
        civil(whole - 24'107, year, month, day);  // 1904-01-01 is 24,107 days before 1970-01-01
    } else if (whole != 60) {
        civil(whole - (whole < 60 ? 25'568 : 25'569), year, month, day);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, day);
    std::string result = text;
    if (seconds > 0) {
        std::snprintf(text, sizeof text, " %02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        result += text;
    }
    return result;
}

xmlNode* cellElement(xmlNode* node) {
    for (xmlNode* current = node; current; current = current->parent)
        if (current->type == XML_ELEMENT_NODE && hasLocalName(current, "c") && inNamespace(current, spreadsheetNamespace))
            return current;
    return nullptr;
}

void wrapCellStyle(xmlNode* node, xmlDoc* styles, std::map<int, int>& wrapped) {
    const char* invalid = "Excel 儲存格樣式無效，無法安全調整換行。";
    xmlNode* cell = cellElement(node);
    if (!cell) return;
    if (!styles) throw RedactError(invalid);
    const std::optional<long> index = parseInteger(attribute(cell, "s").value_or("0"));
    const std::vector<xmlNode*> formats = cellFormats(styles);
    if (!index || size_t(*index) >= formats.size()) throw RedactError(invalid);
    auto known = wrapped.find(int(*index));
    if (known == wrapped.end()) {
        xmlNode* copy = xmlDocCopyNode(formats[size_t(*index)], styles, 1);
        const std::vector<xmlNode*> alignments = childElements(copy, "alignment");
        xmlNode* alignment = alignments.empty() ? nullptr : alignments.front();
        if (!alignment) {
            alignment = xmlNewDocNode(styles, copy->ns, reinterpret_cast<const xmlChar*>("alignment"), nullptr);
            if (copy->children)
                xmlAddPrevSibling(copy->children, alignment);
            else
                xmlAddChild(copy, alignment);
        }
        setAttribute(alignment, "wrapText", "1");
        setAttribute(copy, "applyAlignment", "1");
        xmlAddNextSibling(formats.back(), copy);
        setAttribute(formats.back()->parent, "count", std::to_string(formats.size() + 1));
        known = wrapped.emplace(int(*index), int(formats.size())).first;
    }
    setAttribute(cell, "s", std::to_string(known->second));
}

}  // namespace velvane::core::ExcelCellStyles
