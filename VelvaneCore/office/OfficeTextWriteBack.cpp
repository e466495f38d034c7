// Replacement texts written into the very nodes of the bindings; layout kept usable when a text
// grows (rows allowed to grow, cells wrapping, text boxes shrinking on overflow).
#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/ExcelCellStyles.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/office/WordBreaks.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-model/TextDistribution.h"

namespace velvane::core {

namespace {

using namespace officexml;

size_t lineBreaks(std::string text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF counts once
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') ++count;
    }
    return count;
}

bool grew(const std::string& before, const std::string& after, bool word) {
    if (unicode::utf16Length(after) > unicode::utf16Length(before)) return true;
    if (lineBreaks(after) > lineBreaks(before)) return true;
    return word && WordBreaks::tabCount(after) > WordBreaks::tabCount(before);
}

void relaxRowHeight(xmlNode* node, const std::string& ext) {
    for (xmlNode* current = node ? node->parent : nullptr; current && current->type == XML_ELEMENT_NODE;
         current = current->parent) {
        if (ext == "xlsx") {
            if (!hasLocalName(current, "row")) continue;
            removeAttributes(current, "customHeight");
            setAttribute(current, "customHeight", "0");
            return;
        }
        if (!hasLocalName(current, "tr")) continue;
        for (xmlNode* properties : childElements(current, "trPr"))
            for (xmlNode* height : childElements(properties, "trHeight"))
                if (xmlAttr* rule = attributeNode(height, "hRule"); rule && stringValue(reinterpret_cast<xmlNode*>(rule)) == "exact")
                    setStringValue(reinterpret_cast<xmlNode*>(rule), "atLeast");
    }
}

void applyNormAutofit(xmlNode* node) {
    for (xmlNode* current = node ? node->parent : nullptr; current && current->type == XML_ELEMENT_NODE;
         current = current->parent) {
        if (!hasLocalName(current, "txBody")) continue;
        const std::vector<xmlNode*> bodies = childElements(current, "bodyPr");
        if (bodies.empty()) continue;
        xmlNode* body = bodies.front();
        std::vector<xmlNode*> old;
        for (xmlNode* child : childElements(body))
            if (hasLocalName(child, "noAutofit") || hasLocalName(child, "spAutoFit") || hasLocalName(child, "normAutofit"))
                old.push_back(child);
        detach(old);
        xmlNode* fit = newElement(body->doc, drawingNamespace, "normAutofit");
        for (xmlNode* child : childElements(body))
            if (hasLocalName(child, "scene3d") || hasLocalName(child, "sp3d") || hasLocalName(child, "flatTx") ||
                hasLocalName(child, "extLst")) {
                xmlAddPrevSibling(child, fit);
                return;
            }
        xmlAddChild(body, fit);
        return;
    }
}

std::vector<xmlNode*> writeText(const std::string& text, const std::vector<xmlNode*>& nodes) {
    std::vector<std::string> old;
    for (const xmlNode* node : nodes) old.push_back(OfficePackage::nodeText(node));
    const std::vector<std::string> pieces = TextGeometry::distribute(text, old);
    std::vector<xmlNode*> written;
    for (size_t i = 0; i < std::min(nodes.size(), pieces.size()); ++i)
        for (xmlNode* node : WordBreaks::setText(pieces[i], nodes[i])) written.push_back(node);
    for (xmlNode* node : written) {
        if (!isElement(node) || !hasLocalName(node, "t")) continue;
        removeAttributes(node, "space");
        setAttribute(node, "xml:space", "preserve");
    }
    return written;
}

void checkWorksheetNames(xmlDoc* workbook) {
    if (!workbook) return;
    std::vector<std::string> seen;
    for (xmlNode* attr : query(workbook, "//*[local-name()='sheet']/@name")) {
        const std::string name = stringValue(attr);
        const int64_t length = unicode::utf16Length(name);
        const bool bad = name.empty() || length > 31 || name.find_first_of("\\/*?:[]") != std::string::npos ||
                         name.front() == '\'' || name.back() == '\'';
        const std::string folded = unicode::lowercased(name);
        if (bad || std::find(seen.begin(), seen.end(), folded) != seen.end())
            throw RedactError("替換後的工作表名稱過長、重複或含不允許的字元。請在原檔先縮短工作表名稱，或改用完整名稱補標。");
        seen.push_back(folded);
    }
}

}  // namespace

std::string OfficePackage::writeBack(const std::vector<std::string>& texts, bool /*reflowSlides*/) {
    if (texts.size() != bindings.size()) throw RedactError("Office 文件區段數不符。");
    xmlDoc* styles = document("xl/styles.xml");
    for (size_t i = 0; i < bindings.size(); ++i) {
        const Binding& binding = bindings[i];
        const std::string& replacement = texts[i];
        const std::string old = binding.text();
        if (replacement == old || binding.nodes.empty()) continue;
        xmlNode* first = binding.nodes.front();
        if (ext == "docx") {
            xmlNode* paragraph = selfOrAncestor(first, "p");
            std::vector<xmlNode*> fields;
            for (xmlNode* field : preservedWordFields)
                if (paragraph && selfOrAncestor(field, "p") == paragraph) fields.push_back(field);
            if (!fields.empty()) {
                detach(fields);
                std::erase_if(preservedWordFields, [&](xmlNode* field) {
                    return std::find(fields.begin(), fields.end(), field) != fields.end();
                });
            }
        }
        if (grew(old, replacement, ext == "docx")) {
            if (ext == "xlsx") {
                ExcelCellStyles::wrapCellStyle(first, styles, excelWrappedStyles);
                relaxRowHeight(first, ext);
            } else if (ext == "pptx") {
                applyNormAutofit(first);
            } else {
                relaxRowHeight(first, ext);
            }
        }
        if (hasLocalName(first, "v") && first->type == XML_ELEMENT_NODE && isElement(first->parent) &&
            hasLocalName(first->parent, "c")) {
            xmlNode* cell = first->parent;
            removeAttributes(cell, "t");
            setAttribute(cell, "t", "inlineStr");
            detach({first});
            xmlNode* inline_ = spreadsheetElement(cell->doc, "is");
            xmlNode* text = spreadsheetElement(cell->doc, "t");
            setStringValue(text, replacement);
            if (!unicode::trimmed(replacement).empty() && unicode::trimmed(replacement) != replacement)
                setAttribute(text, "xml:space", "preserve");
            xmlAddChild(inline_, text);
            xmlAddChild(cell, inline_);
            continue;
        }
        std::vector<xmlNode*> written = writeText(replacement, binding.nodes);
        if (ext == "docx") WordBreaks::expandBreaks(written);
    }
    if (ext == "xlsx") checkWorksheetNames(document("xl/workbook.xml"));
    for (auto& [name, owned] : documents) entries[name] = serialize(owned.get());
    return OfficePackageContainer::writePackage(entries, false, OfficePackageContainer::packageResultLimit, false);
}

}  // namespace velvane::core
