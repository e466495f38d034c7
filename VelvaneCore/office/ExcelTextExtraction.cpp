// Excel: cells, comments, sheet names, headers and footers, legacy comment text boxes. Every
// text cell is made to own its text: shared strings become inline strings, formulas give way to
// their cached values.
#include <unicode/uchar.h>

#include <filesystem>

#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/ExcelCellStyles.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/office/OfficeSupplementalText.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-model/TextLimits.h"

namespace velvane::core {

namespace {

using namespace officexml;

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string sheetLabel(xmlNode* sheet) {
    std::string label = "工作表「" + attribute(sheet, "name").value_or("未命名") + "」";
    const std::string state = attribute(sheet, "state").value_or("");
    if (state == "hidden" || state == "veryHidden") label += "（隱藏）";
    return label;
}

// "/xl/" + target unless absolute, dot segments resolved, leading "/" dropped.
std::string partName(const std::string& target) {
    const std::string path = startsWith(target, "/") ? target : "/xl/" + target;
    std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    while (startsWith(normal, "/")) normal.erase(0, 1);
    return normal;
}

std::map<std::string, std::string> sheetLabels(xmlDoc* workbook, xmlDoc* relationships) {
    std::map<std::string, std::string> labels;
    if (!workbook) return labels;
    const std::vector<xmlNode*> links =
        relationships ? query(relationships, "//*[local-name()='Relationship']") : std::vector<xmlNode*>{};
    for (xmlNode* sheet : query(workbook, "//*[local-name()='sheet']")) {
        const std::optional<std::string> id = attribute(sheet, "id");
        if (!id) continue;
        for (xmlNode* link : links) {
            if (attribute(link, "Id") != id) continue;
            if (std::optional<std::string> target = attribute(link, "Target"))
                labels.emplace(partName(*target), sheetLabel(sheet));
            break;
        }
    }
    return labels;
}

std::string columnLetters(const std::string& reference) {
    std::string letters;
    for (char32_t c : unicode::toUTF32(reference)) {
        if (!(c < 0x80 ? std::isalpha(int(c)) : u_isalpha(UChar32(c)))) break;
        letters += unicode::fromUTF32(std::u32string(1, c));
    }
    return letters;
}

// The bytes a shared string gives each cell that uses it (phonetic guides are dropped).
size_t sharedTextBytes(xmlNode* item) {
    size_t bytes = 0;
    for (xmlNode* text : descendantElements(item, {"t"}))
        if (!ancestor(text, "rPh")) bytes += stringValue(text).size();
    return bytes;
}

void replaceChildren(xmlNode* cell, std::initializer_list<const char*> names) {
    std::vector<xmlNode*> children;
    for (const char* name : names)
        for (xmlNode* child : childElements(cell, name)) children.push_back(child);
    detach(children);
}

}  // namespace

xmlNode* spreadsheetElement(xmlDoc* document, const char* name) {
    return newElement(document, spreadsheetNamespace, name);
}

void OfficePackage::extractExcel() {
    xmlDoc* shared = document("xl/sharedStrings.xml");
    const std::vector<xmlNode*> sharedStrings = shared ? query(shared, "//*[local-name()='si']") : std::vector<xmlNode*>{};
    xmlDoc* workbook = document("xl/workbook.xml");
    const std::map<std::string, std::string> labels = sheetLabels(workbook, document("xl/_rels/workbook.xml.rels"));
    xmlDoc* styles = document("xl/styles.xml");
    size_t copiedBytes = 0;
    std::map<const xmlNode*, size_t> sharedSizes;
    for (auto& [name, owned] : documents) {
        if (!startsWith(name, "xl/worksheets/") || !endsWith(name, ".xml")) continue;
        xmlDoc* sheet = owned.get();
        const std::set<int> hidden = OfficeSupplementalText::hiddenColumns(sheet);
        bool date1904 = false;
        if (workbook) {
            const std::vector<xmlNode*> flag = query(workbook, "//*[local-name()='workbookPr']/@date1904");
            date1904 = !flag.empty() && (stringValue(flag[0]) == "1" || stringValue(flag[0]) == "true");
        }
        detach(query(sheet, "//*[local-name()='pageSetup']/@*[local-name()='id'] | //@*[local-name()='codeName']"));
        detach(query(sheet, "//*[local-name()='tableParts' or local-name()='autoFilter' or "
                            "local-name()='dataValidations' or local-name()='conditionalFormatting' or "
                            "local-name()='hyperlinks']"));
        auto label = labels.find(name);
        const std::string sheetText = label == labels.end() ? "工作表" : label->second;
        const bool sheetHidden = endsWith(sheetText, "（隱藏）");
        std::map<std::string, std::string> columnLabels;
        for (xmlNode* cell : query(sheet, "//*[local-name()='c']")) {
            const size_t before = bindings.size();
            // Units past the limit would be refused after extraction anyway; stop before copies
            // of one shared string multiply the workbook.
            if (before > TextLimits::unitLimit || copiedBytes > TextLimits::textByteLimit)
                throw RedactError(TextLimits::message);
            const std::string type = attribute(cell, "t").value_or("n");
            const std::vector<xmlNode*> formulas = childElements(cell, "f");
            const std::vector<xmlNode*> values = childElements(cell, "v");
            const std::optional<std::string> value =
                values.empty() ? std::nullopt : std::optional<std::string>(stringValue(values[0]));
            if (!formulas.empty() && !value) throw RedactError("試算表有未計算的公式。請先用 Excel 重新計算並儲存。");
            detach(formulas);
            const std::string location = sheetText + " · " + attribute(cell, "r").value_or("");
            const std::string cellLocation = attribute(cell, "r") ? location : "儲存格";
            bool textCell = false;
            if (type == "s") {
                char* end = nullptr;
                const long index = value && !value->empty() ? std::strtol(value->c_str(), &end, 10) : -1;
                if (!value || value->empty() || end != value->c_str() + value->size() || index < 0 ||
                    size_t(index) >= sharedStrings.size())
                    throw RedactError("試算表共用字串索引損壞。");
                xmlNode* source = sharedStrings[size_t(index)];
                auto size = sharedSizes.find(source);
                if (size == sharedSizes.end()) size = sharedSizes.emplace(source, sharedTextBytes(source)).first;
                copiedBytes += size->second;
                if (copiedBytes > TextLimits::textByteLimit) throw RedactError(TextLimits::message);
                xmlNode* inline_ = spreadsheetElement(sheet, "is");
                for (xmlNode* scope = source; scope && scope->type == XML_ELEMENT_NODE; scope = scope->parent)
                    for (xmlNs* ns = scope->nsDef; ns; ns = ns->next)
                        if (ns->prefix && !xmlSearchNs(sheet, inline_, ns->prefix)) xmlNewNs(inline_, ns->href, ns->prefix);
                for (xmlNode* child = source->children; child; child = child->next)
                    xmlAddChild(inline_, xmlDocCopyNode(child, sheet, 1));
                replaceChildren(cell, {"v", "is"});
                removeAttributes(cell, "t");
                setAttribute(cell, "t", "inlineStr");
                xmlAddChild(cell, inline_);
                textCell = true;
            } else if (type == "inlineStr") {
                textCell = true;
            } else if (type == "n" || type == "b" || type == "e") {
                if (!values.empty()) {
                    Binding binding;
                    binding.nodes = {values[0]};
                    binding.location = cellLocation;
                    if (type == "n")
                        binding.displayText =
                            ExcelCellStyles::excelDateText(*value, attribute(cell, "s"), styles, date1904);
                    bindings.push_back(std::move(binding));
                }
            } else {
                replaceChildren(cell, {"v", "is"});
                removeAttributes(cell, "t");
                setAttribute(cell, "t", "inlineStr");
                xmlNode* inline_ = spreadsheetElement(sheet, "is");
                xmlNode* text = spreadsheetElement(sheet, "t");
                setStringValue(text, value.value_or(""));
                xmlAddChild(inline_, text);
                xmlAddChild(cell, inline_);
                textCell = true;
            }
            if (textCell) {
                detach(descendantElements(cell, {"rPh", "phoneticPr"}));
                std::vector<xmlNode*> texts = descendantElements(cell, {"t"});
                if (!texts.empty()) {
                    Binding binding;
                    binding.nodes = std::move(texts);
                    binding.location = cellLocation;
                    bindings.push_back(std::move(binding));
                }
            }
            if (bindings.size() == before) continue;
            Binding& binding = bindings.back();
            binding.visibilityHint = OfficeSupplementalText::cellHint(cell, hidden, sheetHidden);
            const std::string column = columnLetters(attribute(cell, "r").value_or(""));
            const std::string text = binding.text();
            if (piikind::fromAlias(text)) {
                columnLabels[column] = text;
            } else if (auto known = columnLabels.find(column); known != columnLabels.end()) {
                binding.fieldLabel = known->second;
            }
        }
    }
    if (shared) {
        detach(query(shared, "//*[local-name()='si']"));
        xmlNode* root = xmlDocGetRootElement(shared);
        removeAttributes(root, "count");
        removeAttributes(root, "uniqueCount");
    }
    for (auto& [name, owned] : documents) {
        if (!startsWith(name, "xl/")) continue;
        xmlDoc* doc = owned.get();
        if (name.find("comments") != std::string::npos) {
            for (xmlNode* author : query(doc, "//*[local-name()='author']")) setStringValue(author, "");
            int position = 0;
            for (xmlNode* comment : query(doc, "//*[local-name()='comment']")) {
                ++position;
                std::vector<xmlNode*> texts = descendantElements(comment, {"t"});
                if (texts.empty()) continue;
                Binding binding;
                binding.nodes = std::move(texts);
                binding.location = "儲存格註解 " + std::to_string(position);
                bindings.push_back(std::move(binding));
            }
        }
        auto label = labels.find(name);
        const std::string sheetText = label == labels.end() ? "工作表" : label->second;
        for (xmlNode* node : query(doc, "//*[local-name()='sheet']/@name | //*[local-name()='oddHeader' or "
                                        "local-name()='evenHeader' or local-name()='oddFooter' or "
                                        "local-name()='evenFooter' or local-name()='firstHeader' or "
                                        "local-name()='firstFooter']")) {
            Binding binding;
            binding.nodes = {node};
            binding.isWorksheetName = hasLocalName(node, "name") && node->type == XML_ATTRIBUTE_NODE;
            binding.location = binding.isWorksheetName ? "工作表名稱" : sheetText + " · 頁首／頁尾";
            bindings.push_back(std::move(binding));
        }
        detach(query(doc, "//*[local-name()='definedName']"));
        if (endsWith(name, ".vml"))
            for (xmlNode* node : query(doc, "//*[local-name()='textbox']//*[not(*)]")) {
                if (unicode::trimmed(stringValue(node)).empty()) continue;
                Binding binding;
                binding.nodes = {node};
                binding.location = "註解文字框";
                bindings.push_back(std::move(binding));
            }
    }
}

}  // namespace velvane::core
