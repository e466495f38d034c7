// Word: one binding per paragraph that holds text, one per non-empty alternative text.
#include <algorithm>

#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/text-model/TextLimits.h"
#include "VelvaneCore/office/OfficeSupplementalText.h"
#include "VelvaneCore/office/WordBreaks.h"
#include "VelvaneCore/office/WordTableHeaders.h"

namespace velvane::core {

namespace {

using namespace officexml;

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string wordPartLabel(const std::string& name) {
    std::string file = name.substr(name.rfind('/') + 1);
    file = file.substr(0, file.rfind('.'));
    if (file == "document") return "本文／表格";
    static const std::pair<const char*, const char*> prefixes[] = {
        {"header", "頁首"}, {"footer", "頁尾"}, {"footnotes", "註腳"}, {"endnotes", "章節附註"}, {"comments", "註解"}};
    for (const auto& [prefix, label] : prefixes)
        if (startsWith(file, prefix)) return label + file.substr(std::string_view(prefix).size());
    return "其他文字區段";
}

// The left-hand cell's text when it reads as a personal-data label.
std::optional<std::string> fieldLabel(xmlNode* paragraph) {
    xmlNode* cell = ancestor(paragraph, "tc");
    if (!cell || !isElement(cell->parent)) return std::nullopt;
    const std::vector<xmlNode*> cells = childElements(cell->parent, "tc");
    const auto at = std::find(cells.begin(), cells.end(), cell);
    if (at == cells.begin() || at == cells.end()) return std::nullopt;
    std::string label;
    for (xmlNode* text : descendantElements(*(at - 1), {"t"})) label += stringValue(text);
    if (!piikind::fromAlias(label)) return std::nullopt;
    return label;
}

}  // namespace

void OfficePackage::extractWord() {
    const WordTableHeaders::HeaderMap headers = WordTableHeaders::collect(document("word/document.xml"));
    const std::set<std::string> textNames =
        extractionVersion == TextExtractionVersion::wordControlsV1
            ? std::set<std::string>{"t", "delText", "instrText", "tab", "br", "cr"}
            : std::set<std::string>{"t", "delText", "instrText"};
    auto preserved = [&](const xmlNode* node) {
        return std::find(preservedWordFields.begin(), preservedWordFields.end(), node) != preservedWordFields.end();
    };
    for (auto& [name, owned] : documents) {
        if (!startsWith(name, "word/") || name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        xmlDoc* doc = owned.get();
        detach(query(doc, "//*[local-name()='attachedTemplate' or local-name()='printerSettings'] | "
                          "//*[local-name()='hyperlink']/@*[local-name()='id']"));
        std::vector<xmlNode*> fields;
        for (xmlNode* node : query(
                 doc, "//*[local-name()='instrText' or local-name()='fldChar' or local-name()='dataBinding' or "
                      "local-name()='docVars' or local-name()='bookmarkStart' or local-name()='bookmarkEnd' or "
                      "local-name()='smartTagPr' or local-name()='customXmlPr' or local-name()='ffData'] | "
                      "//@*[local-name()='instr'] | //*[local-name()='hyperlink']/@*[local-name()='anchor' or "
                      "local-name()='docLocation' or local-name()='tooltip'] | "
                      "//*[local-name()='sdtPr']/*[local-name()='tag' or local-name()='alias']"))
            if (!preserved(node)) fields.push_back(node);
        detach(fields);
        const std::string label = wordPartLabel(name);
        const std::map<const xmlNode*, int> tables = tableIndex(doc);
        int position = 0;
        for (xmlNode* paragraph : query(doc, "//*[local-name()='p']")) {
            ++position;
            if (bindings.size() > TextLimits::unitLimit) throw RedactError(TextLimits::message);
            std::vector<xmlNode*> kept;
            for (xmlNode* node : descendantElements(paragraph, textNames)) {
                const std::string local = localName(node);
                if ((local == "tab" || local == "br" || local == "cr") && !WordBreaks::isBreakElement(node)) continue;
                if (local == "instrText" && preserved(node)) continue;
                if (ancestor(node, "p") != paragraph) continue;
                kept.push_back(node);
            }
            WordBreaks::validateBreakElements(kept);
            if (kept.empty()) continue;
            const std::vector<std::string> header = WordTableHeaders::headerTexts(paragraph, headers);
            if (!header.empty()) wordTableHeaders[int64_t(bindings.size())] = header;
            Binding binding;
            binding.nodes = std::move(kept);
            binding.location = label + tablePosition(paragraph, tables) + " · 段落 " + std::to_string(position);
            binding.fieldLabel = fieldLabel(paragraph);
            binding.visibilityHint = OfficeSupplementalText::paragraphHint(paragraph);
            bindings.push_back(std::move(binding));
        }
        for (xmlNode* text : query(doc, "//@*[local-name()='descr' or local-name()='title']")) {
            if (stringValue(text).empty()) continue;
            Binding binding;
            binding.nodes = {text};
            binding.location = label + " · 描述";
            bindings.push_back(std::move(binding));
        }
    }
}

}  // namespace velvane::core
