#include "VelvaneCore/office/OfficePackage.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/WordBreaks.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

using namespace officexml;

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

const char* threadedCommentsNamespace = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
const char* spreadsheetDrawingNamespace = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

bool fitsExtension(TextExtractionVersion version, const std::string& ext) {
    switch (version) {
        case TextExtractionVersion::legacy: return true;
        case TextExtractionVersion::wordControlsV1: return ext == "docx";
        case TextExtractionVersion::powerPointFieldsV1: return ext == "pptx";
    }
    return false;
}

// Relationships that never carry text go; any other relationship leaving the package refuses it.
void sanitiseRelationships(xmlDoc* rels, const std::string& ext) {
    std::vector<xmlNode*> dropped;
    for (xmlNode* relationship : query(rels, "//*[local-name()='Relationship']")) {
        const std::string type = attribute(relationship, "Type").value_or("");
        const bool drop = endsWith(type, "/hyperlink") || endsWith(type, "/printerSettings") ||
                          endsWith(type, "/attachedTemplate") || endsWith(type, "/metadata/thumbnail") ||
                          endsWith(type, "/customXml") || (ext == "pptx" && endsWith(type, "/tags")) ||
                          endsWith(type, "/table") || endsWith(type, "/calcChain");
        if (drop) {
            dropped.push_back(relationship);
        } else if (attribute(relationship, "TargetMode") == "External") {
            throw RedactError("文件包含外部連結。請移除連結後再處理，避免個資藏在連結或外部資料中。");
        }
    }
    detach(dropped);
}

bool isUncheckablePart(const std::string& name) {
    return startsWith(name, "_xmlsignatures/") || contains(name, "connections") || contains(name, "pivot") ||
           contains(name, "externalLink") || contains(name, "vba") || contains(name, "/charts/") ||
           contains(name, "threadedComments") || endsWith(name, "/person.xml") ||
           (startsWith(name, "xl/drawings/") && !endsWith(name, ".vml"));
}

void detachChildren(xmlNode* element) {
    std::vector<xmlNode*> children;
    for (xmlNode* child = element ? element->children : nullptr; child; child = child->next) children.push_back(child);
    detach(children);
}

}  // namespace

OfficePackage::OfficePackage(std::string_view data, std::string extension, TextExtractionVersion version,
                             bool recovery)
    : ext(std::move(extension)), recoveryBoundaries(recovery), extractionVersion(version) {
    if (!fitsExtension(version, ext)) throw RedactError("文字版本與來源格式不符。");
    // Frozen slide fields need the prepared copy, which this version cannot make yet.
    if (version == TextExtractionVersion::powerPointFieldsV1)
        throw RedactError("簡報動態欄位尚無法固定，請改用 PDF 流程。");
    entries = OfficePackageContainer::extractEntries(data);
    std::erase_if(entries, [](const auto& entry) { return isRemovedPart(entry.first); });
    const char* main = ext == "docx" ? "word/document.xml" : ext == "pptx" ? "ppt/presentation.xml" : "xl/workbook.xml";
    if (!entries.count(main)) throw RedactError("Office 文件結構不完整。");
    sanitise();
    if (ext == "docx") {
        wordPageMargins = WordPageMargins{};
        preservedWordFields.clear();
        extractWord();
    } else if (ext == "pptx") {
        extractPowerPoint();
    } else {
        extractExcel();
    }
    scrub();
}

void OfficePackage::sanitise() {
    for (const auto& [name, bytes] : entries) {
        if (!(endsWith(name, ".xml") || endsWith(name, ".rels") ||
              (startsWith(name, "xl/drawings/") && endsWith(name, ".vml"))))
            throw RedactError("文件含圖片、嵌入物件或巨集；文字模式不會檢查這些內容，請先移除或改用 PDF OCR 流程。");
        Document parsed = parsePart(bytes);
        detach(query(parsed.get(), "//comment() | //processing-instruction()"));
        bool replaced = false;
        if (ext == "xlsx") {
            if (std::optional<std::string> empty = emptyCollaborationReplacement(name, parsed.get())) {
                parsed = parseOwn(*empty);
                replaced = true;
            }
            if (startsWith(name, "xl/"))
                detach(descendantElements(reinterpret_cast<xmlNode*>(parsed.get()), {"extLst"}));
        }
        xmlDoc* document = parsed.get();
        documents.emplace(name, std::move(parsed));
        if (ext == "pptx" && startsWith(name, "ppt/") && endsWith(name, ".xml")) {
            int position = 0;
            for (xmlNode* paragraph : query(document, "//*[local-name()='p']"))
                paragraphSourceKeys.emplace(paragraph, name + "#p:" + std::to_string(++position));
        }
        if (endsWith(name, ".rels")) sanitiseRelationships(document, ext);
        if (!replaced && isUncheckablePart(name))
            throw RedactError("文件含繪圖、協作內容、數位簽章、樞紐快取或外部資料；此版本無法完整檢查，請先移除這些物件或改用 PDF 流程。");
    }
}

void OfficePackage::scrub() {
    for (auto& [name, document] : documents) {
        xmlDoc* doc = document.get();
        if (startsWith(name, "docProps/") || name == "word/people.xml") detachChildren(xmlDocGetRootElement(doc));
        if (name == "[Content_Types].xml") {
            auto overrides = [&](auto&& refused) {
                std::vector<xmlNode*> dropped;
                for (xmlNode* override : query(doc, "//*[local-name()='Override']"))
                    if (refused(attribute(override, "PartName").value_or(""))) dropped.push_back(override);
                detach(dropped);
            };
            overrides([](const std::string& part) { return startsWith(part, "/docProps/thumbnail."); });
            overrides([](const std::string& part) { return startsWith(part, "/customXml/"); });
            overrides([](const std::string& part) {
                return isRemovedPart(part.substr(std::min(part.find_first_not_of('/'), part.size())));
            });
        }
        detach(query(doc, "//@*[local-name()='author' or local-name()='initials' or local-name()='date' or "
                          "starts-with(local-name(),'rsid')]"));
    }
}

bool OfficePackage::isRemovedPart(const std::string& name) {
    return startsWith(name, "ppt/tags/") || startsWith(name, "ppt/printerSettings/") ||
           startsWith(name, "docProps/thumbnail.") || startsWith(name, "customXml/") || startsWith(name, "xl/tables/") ||
           startsWith(name, "word/printerSettings/") || startsWith(name, "xl/printerSettings/") ||
           name == "xl/calcChain.xml";
}

std::optional<std::string> OfficePackage::emptyCollaborationReplacement(const std::string& name, xmlDoc* document) {
    static const Regex drawing("^xl/drawings/[^/]+\\.xml$");
    const char* root = nullptr;
    const char* uri = nullptr;
    if (drawing.matches(name)) {
        root = "wsDr";
        uri = spreadsheetDrawingNamespace;
    } else if (name == "xl/persons/person.xml") {
        root = "personList";
        uri = threadedCommentsNamespace;
    } else {
        return std::nullopt;
    }
    xmlNode* element = xmlDocGetRootElement(document);
    if (!element || !hasLocalName(element, root) || !inNamespace(element, uri) || element->properties)
        return std::nullopt;
    for (xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE) continue;
        if (child->type == XML_TEXT_NODE && unicode::trimmed(stringValue(child)).empty()) continue;
        return std::nullopt;
    }
    return "<" + std::string(root) + " xmlns=\"" + uri + "\"/>";
}

std::string OfficePackage::nodeText(const xmlNode* node) {
    if (std::optional<char> control = WordBreaks::character(node)) return std::string(1, *control);
    return stringValue(node);
}

std::string OfficePackage::Binding::text() const {
    if (displayText) return *displayText;
    std::string text;
    for (const xmlNode* node : nodes) text += nodeText(node);
    return text;
}

std::vector<DocumentUnit> OfficePackage::units() const {
    std::vector<DocumentUnit> units;
    units.reserve(bindings.size());
    for (const Binding& binding : bindings)
        units.push_back(DocumentUnit{int64_t(units.size()), binding.location, binding.text(), binding.fieldLabel,
                                     binding.visibilityHint, binding.sourceKey});
    return units;
}

xmlDoc* OfficePackage::document(const std::string& name) const {
    auto found = documents.find(name);
    return found == documents.end() ? nullptr : found->second.get();
}

}  // namespace velvane::core
