// PowerPoint: slide, notes, comment, layout, master and theme paragraphs, loose texts and object
// names. Content the text mode cannot review refuses the presentation; links, animation, tags and
// dynamic fields are cleaned in place.
#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"
#include "VelvaneCore/text-model/TextLimits.h"
#include "VelvaneCore/office/OfficeSupplementalText.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

using namespace officexml;

const char* presentationNamespace = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string relationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* corePropertiesType = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const char* tableGraphic = "http://schemas.openxmlformats.org/drawingml/2006/table";

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string folderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}
std::string fileOf(const std::string& name) { return name.substr(name.rfind('/') + 1); }

bool acceptedRelationship(const std::string& type) {
    static const std::set<std::string> accepted{
        "officeDocument", "slide",      "slideLayout",   "slideMaster", "notesSlide",     "notesMaster",
        "handoutMaster",  "theme",      "themeOverride", "tableStyles", "viewProps",      "presProps",
        "commentAuthors", "comments",   "extended-properties", "custom-properties"};
    if (type == corePropertiesType) return true;
    if (!startsWith(type, relationshipsNamespace + "/")) return false;
    return accepted.count(type.substr(type.rfind('/') + 1)) > 0;
}

std::string pathLabel(const std::string& name) {
    const std::string file = fileOf(name);
    if (name.find("/slideMasters/") != std::string::npos) return "投影片母片 · " + file;
    if (name.find("/slideLayouts/") != std::string::npos) return "版面配置 · " + file;
    if (name.find("/notesMasters/") != std::string::npos) return "備忘稿母片 · " + file;
    if (name.find("/handoutMasters/") != std::string::npos) return "講義母片 · " + file;
    if (name.find("/theme/") != std::string::npos) return "佈景主題 · " + file;
    return "其他簡報內容 · " + file;
}

std::optional<std::string> relationshipID(xmlNode* element) {
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (hasLocalName(reinterpret_cast<xmlNode*>(attr), "id") &&
            inNamespace(reinterpret_cast<xmlNode*>(attr), relationshipsNamespace.c_str()))
            return stringValue(reinterpret_cast<xmlNode*>(attr));
    return std::nullopt;
}

}  // namespace

void OfficePackage::extractPowerPoint() {
    xmlDoc* presentation = document("ppt/presentation.xml");
    if (!presentation || !inNamespace(xmlDocGetRootElement(presentation), presentationNamespace))
        throw RedactError("不支援此 PowerPoint XML 格式，請另存為標準 PPTX。");
    static const Regex acceptedPart(
        "^ppt/(?:(?:presentation|presProps|viewProps|tableStyles|commentAuthors)\\.xml|slides/slide[0-9]+\\.xml|"
        "slideLayouts/slideLayout[0-9]+\\.xml|slideMasters/slideMaster[0-9]+\\.xml|notesSlides/notesSlide[0-9]+\\.xml|"
        "notesMasters/notesMaster[0-9]+\\.xml|handoutMasters/handoutMaster[0-9]+\\.xml|"
        "(?:(?:slideMasters|notesMasters|handoutMasters)/)?theme/(?:theme|themeOverride)[0-9]+\\.xml|"
        "comments/comment[0-9]+\\.xml)$");
    for (auto& [name, owned] : documents) {
        if (endsWith(name, ".rels")) {
            for (xmlNode* link : query(owned.get(), "//*[local-name()='Relationship']"))
                if (!isElement(link) || !acceptedRelationship(attribute(link, "Type").value_or("")))
                    throw RedactError("簡報包含未支援的物件或協作資料，請移除後再處理，或另存 PDF。");
        } else if (name != "[Content_Types].xml" && !startsWith(name, "docProps/") && !acceptedPart.matches(name)) {
            throw RedactError("簡報包含未支援的內容（例如 SmartArt、圖表或新版協作註解），請另存 PDF 處理。");
        }
    }
    auto relationships = [&](const std::string& part) {
        xmlDoc* rels = document((folderOf(part).empty() ? "" : folderOf(part) + "/") + "_rels/" + fileOf(part) + ".rels");
        return rels ? query(rels, "//*[local-name()='Relationship']") : std::vector<xmlNode*>{};
    };
    auto target = [&](xmlNode* link, const std::string& from) {
        const std::string value = attribute(link, "Target").value_or("");
        if (value.empty() || value.find_first_of(":\\") != std::string::npos) throw RedactError("簡報關聯路徑無效。");
        const std::string path = startsWith(value, "/") ? value : "/" + folderOf(from) + "/" + value;
        std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
        while (startsWith(normal, "/")) normal.erase(0, 1);
        if (!documents.count(normal)) throw RedactError("簡報關聯的內容遺失。");
        return normal;
    };

    std::map<std::string, std::string> labels;
    std::vector<std::string> order;
    const std::vector<xmlNode*> slides =
        query(presentation, "/*[local-name()='presentation']/*[local-name()='sldIdLst']/*[local-name()='sldId']");
    if (slides.empty()) throw RedactError("簡報沒有投影片。");
    const std::vector<xmlNode*> presentationLinks = relationships("ppt/presentation.xml");
    for (size_t n = 1; n <= slides.size(); ++n) {
        const std::optional<std::string> id = relationshipID(slides[n - 1]);
        auto link = std::find_if(presentationLinks.begin(), presentationLinks.end(),
                                 [&](xmlNode* candidate) { return id && attribute(candidate, "Id") == id; });
        if (link == presentationLinks.end() || attribute(*link, "Type") != relationshipsNamespace + "/slide")
            throw RedactError("簡報投影片順序關聯不完整。");
        const std::string slide = target(*link, "ppt/presentation.xml");
        if (!startsWith(slide, "ppt/slides/") || std::find(order.begin(), order.end(), slide) != order.end())
            throw RedactError("簡報投影片關聯重複或格式不符。");
        order.push_back(slide);
        const std::string show = attribute(xmlDocGetRootElement(document(slide)), "show").value_or("");
        const std::string number = "投影片 " + std::to_string(n);
        labels[slide] = number + (show == "0" || show == "false" ? "（隱藏）" : "");
        for (xmlNode* related : relationships(slide)) {
            const std::string type = attribute(related, "Type").value_or("");
            if (endsWith(type, "/notesSlide")) labels[target(related, slide)] = number + " · 備忘稿";
            if (endsWith(type, "/comments")) labels[target(related, slide)] = number + " · 註解";
        }
    }
    for (const auto& [name, owned] : documents)
        if (startsWith(name, "ppt/") && endsWith(name, ".xml") && std::find(order.begin(), order.end(), name) == order.end())
            order.push_back(name);

    for (const std::string& name : order) {
        xmlDoc* doc = document(name);
        if (name.find("/comments/") != std::string::npos &&
            !inNamespace(xmlDocGetRootElement(doc), presentationNamespace))
            throw RedactError("目前不支援新版協作註解，請先移除或另存 PDF。");
        bool media = !query(doc, "//*[local-name()='pic' or local-name()='oleObj' or local-name()='videoFile' or "
                                 "local-name()='audioFile' or local-name()='wavAudioFile' or local-name()='blip' or "
                                 "local-name()='relIds' or local-name()='contentPart' or local-name()='control' or "
                                 "local-name()='chart']")
                          .empty();
        for (xmlNode* graphic : query(doc, "//*[local-name()='graphicData']"))
            if (std::optional<std::string> uri = attribute(graphic, "uri"); uri && *uri != tableGraphic) media = true;
        if (media) throw RedactError("簡報含圖片、影音、圖表或嵌入物件，請另存 PDF 使用 OCR 與人工檢查。");
        for (xmlNode* date : query(doc, "//*[local-name()='cm']/@dt")) setStringValue(date, "1970-01-01T00:00:00Z");
        detach(query(doc, "//*[local-name()='extLst' or local-name()='hlinkClick' or local-name()='hlinkMouseOver' or "
                          "local-name()='timing' or local-name()='custDataLst' or local-name()='tags']"));
        detach(query(doc, "//@*[local-name()='macro' or local-name()='textlink']"));
        if (name == "ppt/commentAuthors.xml")
            for (xmlNode* author : query(doc, "//@*[local-name()='name' or local-name()='initials']"))
                setStringValue(author, "");
        for (xmlNode* field : query(doc, "//*[local-name()='fld']")) {
            if (!isElement(field) || !inNamespace(field, drawingNamespace)) throw RedactError("簡報包含不支援的動態欄位。");
            xmlNodeSetName(field, reinterpret_cast<const xmlChar*>("r"));
            removeAttributes(field, "id");
            removeAttributes(field, "type");
            detach(childElements(field, "pPr"));
        }

        auto known = labels.find(name);
        const std::string label = known != labels.end() ? known->second : pathLabel(name);
        const std::map<const xmlNode*, int> tables = tableIndex(doc);
        std::unordered_set<const xmlNode*> bound;
        int position = 0;
        for (xmlNode* paragraph : query(doc, "//*[local-name()='p']")) {
            ++position;
            if (bindings.size() > TextLimits::unitLimit) throw RedactError(TextLimits::message);
            std::vector<xmlNode*> texts;
            for (xmlNode* text : descendantElements(paragraph, {"t"}))
                if (inNamespace(text, drawingNamespace) && !bound.count(text) && ancestor(text, "p") == paragraph)
                    texts.push_back(text);
            if (texts.empty()) continue;
            std::vector<std::vector<xmlNode*>> groups{texts};
            if (recoveryBoundaries) groups = powerPointLines(paragraph, texts);
            const std::string location = label + tablePosition(paragraph, tables) + " · 段落 " + std::to_string(position);
            const std::optional<std::string> hint = OfficeSupplementalText::paragraphHint(paragraph);
            auto key = paragraphSourceKeys.find(paragraph);
            for (std::vector<xmlNode*>& group : groups) {
                Binding binding;
                binding.nodes = std::move(group);
                binding.location = location;
                binding.visibilityHint = hint;
                if (key != paragraphSourceKeys.end()) binding.sourceKey = key->second;
                bindings.push_back(std::move(binding));
            }
            bound.insert(texts.begin(), texts.end());
        }
        for (xmlNode* text : query(doc, "//*[local-name()='t' or local-name()='text']")) {
            if (bound.count(text) || stringValue(text).empty()) continue;
            Binding binding;
            binding.nodes = {text};
            binding.location = label + " · 文字";
            bindings.push_back(std::move(binding));
        }
        for (xmlNode* attr : query(doc, "//@*[local-name()='name' or local-name()='descr' or local-name()='title']")) {
            if (stringValue(attr).empty()) continue;
            Binding binding;
            binding.nodes = {attr};
            binding.location = label + " · 名稱／替代文字";
            bindings.push_back(std::move(binding));
        }
    }
}

std::vector<std::vector<xmlNode*>> OfficePackage::powerPointLines(xmlNode* paragraph, const std::vector<xmlNode*>& texts) {
    std::vector<std::vector<xmlNode*>> groups(1);
    std::vector<int64_t> breaks;
    int64_t offset = 0;
    std::string joined;
    for (xmlNode* element : descendantElements(paragraph, {"t", "br"})) {
        if (hasLocalName(element, "t")) {
            if (std::find(texts.begin(), texts.end(), element) == texts.end()) continue;
            groups.back().push_back(element);
            const std::string text = stringValue(element);
            offset += unicode::utf16Length(text);
            joined += text;
        } else if (inNamespace(element, drawingNamespace) && element->parent == paragraph) {
            breaks.push_back(offset);
            groups.emplace_back();
        }
    }
    static const Regex code(
        "(?:〔(?:VV-[A-Fa-f0-9]{8}-[0-9]+|R[A-Za-z0-9]{8})〕|[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]○(?:[\\u3400-"
        "\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF](?:[1-9][0-9]*)?|[1-9][0-9]*)(?![A-Za-z0-9]))");
    for (const RegexMatch& match : code.allMatches(joined))
        for (int64_t at : breaks)
            if (match.range.location < at && at < match.range.location + match.range.length)
                throw RedactError("PowerPoint 代號被硬換行切開，請將代號放回同一行後再還原；未猜測拼接。");
    std::erase_if(groups, [](const std::vector<xmlNode*>& group) { return group.empty(); });
    return groups;
}

}  // namespace velvane::core
