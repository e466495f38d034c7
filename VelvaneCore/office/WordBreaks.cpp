#include "VelvaneCore/office/WordBreaks.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office-package/OfficeXML.h"

namespace velvane::core::WordBreaks {

namespace {

using namespace officexml;

const xmlChar* chars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::optional<std::string> wordType(const xmlNode* element) {
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (hasLocalName(reinterpret_cast<xmlNode*>(attr), "type") &&
            inNamespace(reinterpret_cast<xmlNode*>(attr), wordNamespace))
            return stringValue(reinterpret_cast<xmlNode*>(attr));
    return std::nullopt;
}

bool isMain(const xmlNode* node, const char* name) {
    return isElement(node) && hasLocalName(node, name) && inNamespace(node, wordNamespace);
}

bool insertAfter(xmlNode* anchor, xmlNode* node) { return xmlAddNextSibling(anchor, node) != nullptr; }

}  // namespace

bool isBreakElement(const xmlNode* node) {
    if (!isElement(node) || !inNamespace(node, wordNamespace)) return false;
    if (!hasLocalName(node, "tab") && !hasLocalName(node, "br") && !hasLocalName(node, "cr")) return false;
    return isMain(node->parent, "r");
}

std::optional<char> character(const xmlNode* node) {
    if (!isBreakElement(node)) return std::nullopt;
    if (hasLocalName(node, "tab")) return '\t';
    if (hasLocalName(node, "cr")) return '\r';
    const std::string type = wordType(node).value_or("");
    if (type == "page") return '\f';
    if (type == "column") return '\v';
    return '\n';
}

void validateBreakElements(const std::vector<xmlNode*>& nodes) {
    for (const xmlNode* node : nodes) {
        if (!isBreakElement(node)) continue;
        bool valid = node->children == nullptr;
        if (hasLocalName(node, "br")) {
            const std::string type = wordType(node).value_or("textWrapping");
            valid = valid && (type == "textWrapping" || type == "page" || type == "column");
        }
        if (!valid) throw RedactError("Word 換行或定位字元格式無效，未變更文件。");
    }
}

xmlNode* textElement(xmlDoc* document, const std::string& text) {
    xmlNode* element = newElement(document, wordNamespace, "t");
    setStringValue(element, text);
    return element;
}

std::vector<xmlNode*> setText(const std::string& text, xmlNode* node) {
    const std::optional<char> control = character(node);
    if (!control) {
        setStringValue(node, text);
        return {node};
    }
    if (text == std::string(1, *control)) return {node};
    const size_t at = text.find(*control);
    if (at != std::string::npos && node->parent) {
        std::vector<xmlNode*> result;
        const std::string prefix = text.substr(0, at), suffix = text.substr(at + 1);
        if (!prefix.empty()) {
            xmlNode* before = textElement(node->doc, prefix);
            xmlAddPrevSibling(node, before);
            result.push_back(before);
        }
        result.push_back(node);
        if (!suffix.empty()) {
            xmlNode* after = textElement(node->doc, suffix);
            insertAfter(node, after);
            result.push_back(after);
        }
        return result;
    }
    // The break has no place in this piece: the element becomes a text element of its run.
    while (node->properties) xmlRemoveProp(node->properties);
    xmlNodeSetName(node, chars("t"));
    setStringValue(node, text);
    return {node};
}

bool containsBreakCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '\t' && c <= '\r'; });
}

size_t tabCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\t')); }

void expandBreaks(const std::vector<xmlNode*>& nodes) {
    for (xmlNode* node : nodes) {
        if (!(isMain(node, "t") || isMain(node, "delText"))) continue;
        std::string text = stringValue(node);
        if (!containsBreakCharacters(text)) continue;
        if (!isMain(node->parent, "r")) throw RedactError("Word 換行或定位字元沒有可寫回的文字位置。");
        std::string normal;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                normal += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                normal += text[i];
            }
        }
        std::vector<std::string> pieces{""};
        std::vector<char> separators;
        for (char c : normal) {
            if (c == '\n' || c == '\t' || c == '\v' || c == '\f') {
                separators.push_back(c);
                pieces.emplace_back();
            } else {
                pieces.back() += c;
            }
        }
        xmlNode* templateNode = xmlDocCopyNode(node, node->doc, 2);
        setStringValue(node, pieces[0]);
        xmlNode* previous = node;
        for (size_t j = 0; j < separators.size(); ++j) {
            const char separator = separators[j];
            xmlNode* control = newElement(node->doc, wordNamespace, separator == '\t' ? "tab" : "br");
            if (separator == '\f' || separator == '\v') {
                xmlNs* w = xmlNewNs(control, chars(wordNamespace), chars("w"));
                xmlNewNsProp(control, w, chars("type"), chars(separator == '\f' ? "page" : "column"));
            }
            insertAfter(previous, control);
            xmlNode* piece = xmlDocCopyNode(templateNode, node->doc, 2);
            setStringValue(piece, pieces[j + 1]);
            insertAfter(control, piece);
            previous = piece;
        }
        xmlFreeNode(templateNode);
    }
}

}  // namespace velvane::core::WordBreaks
