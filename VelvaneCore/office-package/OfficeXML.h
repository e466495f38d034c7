#pragma once
// The XML of Office packages on libxml2: untrusted parts are scanned for document type and
// entity declarations before parsing, parsed as UTF-8 with no network, entity expansion or DTD
// loading, and addressed by local name. Walks keep their own stacks, never the call stack.
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::officexml {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

constexpr const char* wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* spreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* drawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A part from a package: refuses other encodings and DOCTYPE/ENTITY in any letter case
// ("不支援此 XML 編碼或外部實體。") and anything the parser rejects, including nesting beyond its
// depth limit ("Office XML 損壞，無法安全處理。").
Document parsePart(std::string_view bytes);
// Markup the program wrote itself.
Document parseOwn(std::string_view text);
std::string serialize(xmlDoc* document);

// XPath 1.0 over the document (or relative to context); a rejected expression throws.
std::vector<xmlNode*> query(xmlDoc* document, const char* expression, xmlNode* context = nullptr);
// Every descendant element (the node excluded) in document order, optionally only these local names.
std::vector<xmlNode*> descendantElements(xmlNode* node, const std::set<std::string>& localNames = {});

bool isElement(const xmlNode* node);
std::string localName(const xmlNode* node);
bool hasLocalName(const xmlNode* node, const char* name);
bool inNamespace(const xmlNode* node, const char* uri);
// Nearest node, the node itself included, with this local name.
xmlNode* selfOrAncestor(xmlNode* node, const char* name);
xmlNode* ancestor(xmlNode* node, const char* name);

// The XPath string value of an element, attribute or text node.
std::string stringValue(const xmlNode* node);
// Replaces the node's content by one literal text (no entity or markup interpretation).
void setStringValue(xmlNode* node, std::string_view text);

// First attribute with this local name, in any namespace.
xmlAttr* attributeNode(const xmlNode* element, const char* name);
std::optional<std::string> attribute(const xmlNode* element, const char* name);
void removeAttributes(xmlNode* element, const char* name);
void setAttribute(xmlNode* element, const char* name, std::string_view value);

// Unlinks every node first and frees them afterwards, so nested results are safe.
void detach(const std::vector<xmlNode*>& nodes);
// Child elements with this local name.
std::vector<xmlNode*> childElements(xmlNode* node, const char* name = nullptr);
// A new element with the namespace as its default declaration.
xmlNode* newElement(xmlDoc* document, const char* uri, const char* name);

// Position of each table of a part ("//*[local-name()='tbl']", 1-based), for tablePosition.
std::map<const xmlNode*, int> tableIndex(xmlDoc* document);
// " · 表格 T 列 R 欄 C" for a paragraph in a table cell, else "".
std::string tablePosition(xmlNode* paragraph, const std::map<const xmlNode*, int>& tables);

}  // namespace velvane::core::officexml
