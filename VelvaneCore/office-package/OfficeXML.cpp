#include "VelvaneCore/office-package/OfficeXML.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::officexml {

namespace {

const xmlChar* chars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

void silence(void*, xmlError*) {}

bool containsIgnoringASCIICase(std::string_view text, std::string_view needle) {
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

Document read(std::string_view bytes, int options) {
    static const bool ready = (xmlInitParser(), true);
    (void)ready;
    xmlSetStructuredErrorFunc(nullptr, silence);
    if (bytes.size() > size_t(INT32_MAX)) throw RedactError("Office XML 損壞，無法安全處理。");
    xmlDoc* document = xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, "UTF-8", options);
    if (!document || !xmlDocGetRootElement(document)) {
        if (document) xmlFreeDoc(document);
        throw RedactError("Office XML 損壞，無法安全處理。");
    }
    return Document(document);
}

struct Freed {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

}  // namespace

Document parsePart(std::string_view bytes) {
    if (!unicode::isValidUTF8(bytes) || containsIgnoringASCIICase(bytes, "<!DOCTYPE") ||
        containsIgnoringASCIICase(bytes, "<!ENTITY"))
        throw RedactError("不支援此 XML 編碼或外部實體。");
    return read(bytes, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

Document parseOwn(std::string_view text) { return read(text, XML_PARSE_NONET); }

std::string serialize(xmlDoc* document) {
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(document, &memory, &size, "UTF-8");
    if (!memory) throw RedactError("Office XML 損壞，無法安全處理。");
    std::string result(reinterpret_cast<const char*>(memory), size_t(size));
    xmlFree(memory);
    return result;
}

std::vector<xmlNode*> query(xmlDoc* document, const char* expression, xmlNode* context) {
    xmlSetStructuredErrorFunc(nullptr, silence);
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> xpath(xmlXPathNewContext(document),
                                                                            xmlXPathFreeContext);
    if (!xpath) throw RedactError("Office XML 查詢失敗。");
    if (context) xpath->node = context;
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(chars(expression), xpath.get()), xmlXPathFreeObject);
    if (!result) throw RedactError("Office XML 查詢失敗。");
    std::vector<xmlNode*> nodes;
    if (result->type != XPATH_NODESET || !result->nodesetval) return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNode* node = result->nodesetval->nodeTab[i];
        if (node && node->type != XML_NAMESPACE_DECL) nodes.push_back(node);
    }
    return nodes;
}

std::vector<xmlNode*> descendantElements(xmlNode* node, const std::set<std::string>& localNames) {
    std::vector<xmlNode*> result;
    if (!node || node->type == XML_ATTRIBUTE_NODE) return result;
    std::vector<xmlNode*> stack;
    for (xmlNode* child = node->last; child; child = child->prev) stack.push_back(child);
    while (!stack.empty()) {
        xmlNode* current = stack.back();
        stack.pop_back();
        if (current->type != XML_ELEMENT_NODE) continue;
        if (localNames.empty() || localNames.count(reinterpret_cast<const char*>(current->name)))
            result.push_back(current);
        for (xmlNode* child = current->last; child; child = child->prev) stack.push_back(child);
    }
    return result;
}

bool isElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

std::string localName(const xmlNode* node) {
    if (!node || !node->name || (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE)) return "";
    return reinterpret_cast<const char*>(node->name);
}

bool hasLocalName(const xmlNode* node, const char* name) {
    return node && node->name && (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool inNamespace(const xmlNode* node, const char* uri) {
    return node && node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), uri) == 0;
}

xmlNode* selfOrAncestor(xmlNode* node, const char* name) {
    for (xmlNode* current = node; current; current = current->parent)
        if (current->type == XML_ELEMENT_NODE && hasLocalName(current, name)) return current;
    return nullptr;
}

xmlNode* ancestor(xmlNode* node, const char* name) { return node ? selfOrAncestor(node->parent, name) : nullptr; }

std::string stringValue(const xmlNode* node) {
    if (!node) return "";
    std::unique_ptr<xmlChar, Freed> content(xmlNodeGetContent(node));
    return content ? std::string(reinterpret_cast<const char*>(content.get())) : std::string();
}

void setStringValue(xmlNode* node, std::string_view text) {
    if (!node) return;
    if (text.size() > size_t(INT32_MAX)) throw RedactError("Office XML 損壞，無法安全處理。");
    const xmlChar* bytes = reinterpret_cast<const xmlChar*>(text.data());
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        xmlNodeSetContentLen(node, bytes, int(text.size()));
        return;
    }
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return;
    xmlNode* child = node->children;
    while (child) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    node->children = node->last = nullptr;
    if (text.empty()) return;
    xmlNode* value = xmlNewDocTextLen(node->doc, bytes, int(text.size()));
    if (node->type == XML_ELEMENT_NODE) {
        xmlAddChild(node, value);
    } else {
        value->parent = node;
        node->children = node->last = value;
    }
}

xmlAttr* attributeNode(const xmlNode* element, const char* name) {
    if (!isElement(element)) return nullptr;
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (attr->name && std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0) return attr;
    return nullptr;
}

std::optional<std::string> attribute(const xmlNode* element, const char* name) {
    xmlAttr* attr = attributeNode(element, name);
    if (!attr) return std::nullopt;
    return stringValue(reinterpret_cast<xmlNode*>(attr));
}

void removeAttributes(xmlNode* element, const char* name) {
    while (xmlAttr* attr = attributeNode(element, name)) xmlRemoveProp(attr);
}

void setAttribute(xmlNode* element, const char* name, std::string_view value) {
    xmlSetProp(element, chars(name), chars(std::string(value).c_str()));
}

void detach(const std::vector<xmlNode*>& nodes) {
    std::vector<xmlNode*> unlinked;
    std::unordered_set<xmlNode*> seen;
    for (xmlNode* node : nodes) {
        if (!node || node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE || !seen.insert(node).second)
            continue;
        xmlUnlinkNode(node);
        unlinked.push_back(node);
    }
    for (xmlNode* node : unlinked) {
        if (node->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttr*>(node));
        else
            xmlFreeNode(node);
    }
}

std::vector<xmlNode*> childElements(xmlNode* node, const char* name) {
    std::vector<xmlNode*> result;
    if (!node) return result;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && (!name || hasLocalName(child, name))) result.push_back(child);
    return result;
}

xmlNode* newElement(xmlDoc* document, const char* uri, const char* name) {
    xmlNode* element = xmlNewDocNode(document, nullptr, chars(name), nullptr);
    xmlNs* ns = xmlNewNs(element, chars(uri), nullptr);
    xmlSetNs(element, ns);
    return element;
}

std::map<const xmlNode*, int> tableIndex(xmlDoc* document) {
    std::map<const xmlNode*, int> tables;
    int position = 0;
    for (xmlNode* table : query(document, "//*[local-name()='tbl']")) tables.emplace(table, ++position);
    return tables;
}

std::string tablePosition(xmlNode* paragraph, const std::map<const xmlNode*, int>& tables) {
    xmlNode* cell = ancestor(paragraph, "tc");
    if (!cell) return "";
    xmlNode* row = cell->parent;
    if (!isElement(row) || !hasLocalName(row, "tr") || !isElement(row->parent) || !hasLocalName(row->parent, "tbl"))
        return "";
    auto table = tables.find(row->parent);
    if (table == tables.end()) return "";
    const auto rows = childElements(row->parent, "tr");
    const auto cells = childElements(row, "tc");
    const auto rowAt = std::find(rows.begin(), rows.end(), row) - rows.begin() + 1;
    const auto cellAt = std::find(cells.begin(), cells.end(), cell) - cells.begin() + 1;
    return " · 表格 " + std::to_string(table->second) + " 列 " + std::to_string(rowAt) + " 欄 " +
           std::to_string(cellAt);
}

}  // namespace velvane::core::officexml
