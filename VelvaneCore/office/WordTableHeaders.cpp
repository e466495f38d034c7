#include "VelvaneCore/office/WordTableHeaders.h"

#include "VelvaneCore/office-package/OfficeXML.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::WordTableHeaders {

namespace {

using namespace officexml;

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isHeaderRow(xmlNode* row) {
    const std::vector<xmlNode*> flags = query(row->doc, "./*[local-name()='trPr']/*[local-name()='tblHeader']", row);
    if (flags.empty()) return false;
    const std::string value = isElement(flags[0]) ? lower(attribute(flags[0], "val").value_or("")) : "";
    return value.empty() || value == "1" || value == "true" || value == "on";
}

}  // namespace

bool isExcluded(const xmlNode* element) {
    static const std::set<std::string> always{"tbl", "fldSimple", "fldChar", "instrText",
                                              "drawing", "pict", "object", "delText"};
    const std::string name = localName(element);
    if (always.count(name)) return true;
    if (name == "vanish" || name == "webHidden") {
        const std::string value = lower(attribute(element, "val").value_or("on"));
        return !(value == "0" || value == "false" || value == "off");
    }
    return false;
}

HeaderMap collect(xmlDoc* document) {
    HeaderMap map;
    if (!document) return map;
    for (xmlNode* table : query(document, "//*[local-name()='tbl']")) {
        std::vector<xmlNode*> headerRows;
        for (xmlNode* row : childElements(table, "tr")) {
            if (!isHeaderRow(row)) break;
            headerRows.push_back(row);
        }
        if (headerRows.empty() || headerRows.size() > 16) continue;
        std::string text;
        bool excluded = false;
        for (xmlNode* row : headerRows) {
            for (xmlNode* element : descendantElements(row)) {
                if (isExcluded(element)) {
                    excluded = true;
                    break;
                }
                if (hasLocalName(element, "t")) text += stringValue(element);
            }
            if (excluded) break;
        }
        if (excluded || unicode::trimmed(text).empty() || unicode::utf16Length(text) > 4'096) continue;
        map.emplace(table, TableHeader{std::set<const xmlNode*>(headerRows.begin(), headerRows.end()), text});
    }
    return map;
}

std::vector<std::string> headerTexts(const xmlNode* node, const HeaderMap& map) {
    const xmlNode* row = nullptr;
    for (const xmlNode* current = node ? node->parent : nullptr; current; current = current->parent) {
        if (current->type != XML_ELEMENT_NODE) break;
        if (hasLocalName(current, "tbl")) {
            if (!row) return {};
            auto entry = map.find(current);
            if (entry == map.end() || entry->second.rows.count(row)) return {};
            return {entry->second.text};
        }
        if (!row && hasLocalName(current, "tr")) row = current;
    }
    return {};
}

}  // namespace velvane::core::WordTableHeaders
