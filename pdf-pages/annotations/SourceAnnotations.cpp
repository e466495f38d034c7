#include "pdf-pages/annotations/SourceAnnotations.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "VelvaneCore/platform/FileDigest.h"
#include "pdf-pages/ToolSupport.h"
#include "pdf-pages/annotations/MarkupText.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kMaxAnnotsPerPage = 100'000;
constexpr size_t kMaxInventory = 20'000;
constexpr size_t kMaxCanonicalBytes = 67'108'864;
constexpr int kMaxProofDepth = 64;
constexpr size_t kMaxProofNodes = 500'000;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Finds an object's one place in the inventory: none when absent or listed more than once.
class InventoryIndex {
public:
    explicit InventoryIndex(const std::vector<SourceAnnotationEntry>& entries) : entries_(entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            byKey_[entries[i].key] = i;
            QPDFObjectHandle a = entries[i].annotation;
            if (!a.isIndirect()) continue;
            if (!firstByObject_.emplace(a.getObjGen(), i).second) repeated_.insert(a.getObjGen());
        }
    }

    std::optional<size_t> position(const std::string& key) const {
        auto it = byKey_.find(key);
        if (it == byKey_.end()) return std::nullopt;
        return it->second;
    }

    std::optional<size_t> uniquePosition(QPDFObjectHandle h) const {
        if (h.isIndirect()) {
            auto it = firstByObject_.find(h.getObjGen());
            if (it == firstByObject_.end() || repeated_.count(h.getObjGen())) return std::nullopt;
            return it->second;
        }
        std::optional<size_t> found;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i].annotation.isSameObjectAs(h)) continue;
            if (found) return std::nullopt;
            found = i;
        }
        return found;
    }

private:
    const std::vector<SourceAnnotationEntry>& entries_;
    std::map<std::string, size_t> byKey_;
    std::map<QPDFObjGen, size_t> firstByObject_;
    std::set<QPDFObjGen> repeated_;
};

bool isKeyGroup(std::string_view group) {
    if (group.empty() || group.size() > 5) return false;
    if (group.size() > 1 && group[0] == '0') return false;
    for (char c : group) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isInventoryKey(const std::string& id) {
    size_t colon = id.find(':');
    if (colon == std::string::npos) return false;
    return isKeyGroup(std::string_view(id).substr(0, colon)) && isKeyGroup(std::string_view(id).substr(colon + 1));
}

bool isKindName(const std::string& kind) {
    if (kind.empty() || kind.size() > 64) return false;
    for (char c : kind) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return kind != "Widget" && kind != "Link" && kind != "Popup";
}

bool takesContents(const std::string& kind) {
    static const std::set<std::string> kinds = {"Text", "Highlight", "Underline", "StrikeOut", "Squiggly",
                                                "Square", "Circle", "Ink", "Stamp"};
    return kinds.count(kind) != 0;
}

struct TextKey {
    const char* request;
    const char* pdf;
    MarkupTextRule rule;
};
constexpr TextKey kTextKeys[] = {
    {"contents", "/Contents", {4000, true, true}},
    {"author", "/T", {128, false, true}},
    {"subject", "/Subj", {256, false, true}},
};

bool present(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// Format rules of one edit; true when it removes the annotation.
bool checkEditFormat(const nlohmann::json& edit) {
    if (!edit.is_object()) fail("Invalid source annotation edit");
    auto id = edit.find("id");
    auto kind = edit.find("kind");
    if (id == edit.end() || kind == edit.end() || !id->is_string() || !kind->is_string()) {
        fail("Invalid source annotation edit");
    }
    if (!isKindName(kind->get<std::string>()) || !isInventoryKey(id->get<std::string>())) {
        fail("Invalid source annotation edit");
    }
    auto deleted = edit.find("deleted");
    if (deleted != edit.end() && !deleted->is_null() && !deleted->is_boolean()) fail("Invalid source annotation edit");
    bool removes = deleted != edit.end() && deleted->is_boolean() && deleted->get<bool>();
    bool changes = false;
    for (const TextKey& key : kTextKeys) {
        if (!present(edit, key.request)) continue;
        if (!isMarkupText(edit[key.request], key.rule) || removes) fail("Invalid source annotation edit");
        changes = true;
    }
    if (!removes && !changes) fail("Invalid source annotation edit");
    if (present(edit, "contents") && !takesContents(kind->get<std::string>())) fail("Invalid source annotation edit");
    return removes;
}

// Appends length-prefixed tokens, bounded.
class CanonicalText {
public:
    void token(std::string_view bytes) {
        if (bytes.size() > kMaxCanonicalBytes - counted_) fail("Annotation proof too large");
        counted_ += bytes.size();
        text_ += decimalText((unsigned long long)bytes.size());
        text_ += ':';
        text_.append(bytes);
    }
    std::string& text() { return text_; }

private:
    std::string text_;
    size_t counted_ = 0;
};

std::string proofNumber(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

class ProofWriter {
public:
    ProofWriter(CanonicalText& out, const std::map<QPDFObjGen, std::string>& labels) : out_(out), labels_(labels) {}

    void annotation(QPDFObjectHandle object) {
        std::map<QPDFObjGen, size_t> visited;
        serialise(object, 0, visited, true);
    }

private:
    void serialise(QPDFObjectHandle o, int depth, std::map<QPDFObjGen, size_t>& visited, bool top) {
        if (depth > kMaxProofDepth || ++nodes_ > kMaxProofNodes) fail("Annotation proof too deep");
        if (o.isIndirect()) {
            QPDFObjGen og = o.getObjGen();
            auto label = labels_.find(og);
            if (!top && label != labels_.end()) {
                out_.token("anchor");
                out_.token(label->second);
                return;
            }
            auto seen = visited.find(og);
            if (seen != visited.end()) {
                out_.token("ref");
                out_.token(decimalText((unsigned long long)seen->second));
                return;
            }
            size_t number = visited.size();
            visited[og] = number;
        }
        if (o.isNull()) {
            out_.token("null");
        } else if (o.isBool()) {
            out_.token(o.getBoolValue() ? "true" : "false");
        } else if (o.isNumber()) {
            out_.token("number");
            out_.token(proofNumber(o.getNumericValue()));
        } else if (o.isName()) {
            out_.token("name");
            out_.token(o.getName());
        } else if (o.isString()) {
            out_.token("string");
            out_.token(o.getUTF8Value());
        } else if (o.isArray()) {
            out_.token("array");
            for (QPDFObjectHandle item : o.getArrayAsVector()) serialise(item, depth + 1, visited, false);
            out_.token("end");
        } else if (o.isDictionary() || o.isStream()) {
            bool stream = o.isStream();
            QPDFObjectHandle dict = stream ? o.getDict() : o;
            out_.token("dictionary");
            for (const std::string& key : dict.getKeys()) {
                if (stream && (key == "/Length" || key == "/Filter" || key == "/DecodeParms")) continue;
                out_.token(key);
                serialise(dict.getKey(key), depth + 1, visited, false);
            }
            out_.token("end");
            if (stream) {
                out_.token("stream");
                auto data = o.getStreamData(qpdf_dl_all);
                out_.token(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
            }
        } else {
            fail("Unsupported annotation object");
        }
    }

    CanonicalText& out_;
    const std::map<QPDFObjGen, std::string>& labels_;
    size_t nodes_ = 0;
};

}  // namespace

std::vector<SourceAnnotationEntry> sourceAnnotationInventory(std::vector<QPDFPageObjectHelper> pages) {
    std::vector<SourceAnnotationEntry> entries;
    for (size_t p = 0; p < pages.size(); ++p) {
        QPDFObjectHandle annots = pages[p].getObjectHandle().getKey("/Annots");
        if (annots.isNull()) continue;
        if (!annots.isArray() || size_t(annots.getArrayNItems()) > kMaxAnnotsPerPage) fail("Invalid annotation list");
        int count = annots.getArrayNItems();
        for (int j = 0; j < count; ++j) {
            QPDFObjectHandle element = annots.getArrayItem(j);
            if (!element.isDictionary() || entries.size() >= kMaxInventory) fail("Invalid annotation inventory");
            entries.push_back({int(p), j, element, decimalText((long long)p) + ":" + decimalText((long long)j)});
        }
    }
    return entries;
}

SourceEditCounts applySourceAnnotationEdits(QPDF& pdf, const nlohmann::json& edits) {
    SourceEditCounts counts;
    if (!edits.is_array() || edits.empty()) return counts;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::vector<SourceAnnotationEntry> inventory = sourceAnnotationInventory(pages);
    InventoryIndex index(inventory);

    std::set<std::string> used, removals;
    std::vector<std::pair<const nlohmann::json*, size_t>> changes;
    for (const nlohmann::json& edit : edits) {
        bool removes = checkEditFormat(edit);
        std::string id = edit["id"].get<std::string>();
        std::optional<size_t> position = index.position(id);
        if (!used.insert(id).second || !position) fail("Source annotation missing or repeated");
        QPDFObjectHandle annotation = inventory[*position].annotation;
        QPDFObjectHandle subtype = annotation.getKey("/Subtype");
        if (index.uniquePosition(annotation) != position || !subtype.isName() ||
            subtype.getName() != "/" + edit["kind"].get<std::string>()) {
            fail("Source annotation ambiguous or changed");
        }
        if (!removes) {
            changes.emplace_back(&edit, *position);
            continue;
        }
        removals.insert(id);
        QPDFObjectHandle popup = annotation.getKey("/Popup");
        if (popup.isNull()) continue;
        std::optional<size_t> popupPosition = index.uniquePosition(popup);
        QPDFObjectHandle popupSubtype = popup.isDictionary() ? popup.getKey("/Subtype") : QPDFObjectHandle::newNull();
        if (!popupPosition || !popupSubtype.isName() || popupSubtype.getName() != "/Popup" ||
            !popup.getKey("/Parent").isSameObjectAs(annotation)) {
            fail("Popup ownership is ambiguous");
        }
        removals.insert(inventory[*popupPosition].key);
    }

    for (const SourceAnnotationEntry& entry : inventory) {
        bool removed = removals.count(entry.key) != 0;
        for (const char* key : {"/IRT", "/Parent", "/Popup"}) {
            QPDFObjectHandle value = QPDFObjectHandle(entry.annotation).getKey(key);
            if (value.isNull()) continue;
            std::optional<size_t> target = index.uniquePosition(value);
            if (target && removals.count(inventory[*target].key) && !removed) fail("Annotation still has a reply or owner");
            if (removed && std::string(key) == "/Popup" && !target) fail("Invalid popup");
        }
    }

    for (const auto& [edit, position] : changes) {
        QPDFObjectHandle annotation = inventory[position].annotation;
        for (const TextKey& key : kTextKeys) {
            if (!present(*edit, key.request)) continue;
            annotation.replaceKey(key.pdf, QPDFObjectHandle::newUnicodeString((*edit)[key.request].get<std::string>()));
        }
        if (present(*edit, "contents")) annotation.removeKey("/RC");
        ++counts.changed;
    }

    std::map<int, std::vector<QPDFObjectHandle>> kept;
    std::set<int> touched;
    for (const SourceAnnotationEntry& entry : inventory) {
        if (removals.count(entry.key)) {
            touched.insert(entry.page);
        } else {
            kept[entry.page].push_back(entry.annotation);
        }
    }
    for (int page : touched) {
        pages[size_t(page)].getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray(kept[page]));
    }
    counts.removed = uint32_t(removals.size());
    return counts;
}

std::string sourceAnnotationCanonicalText(QPDF& pdf) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::vector<SourceAnnotationEntry> inventory = sourceAnnotationInventory(pages);
    std::map<QPDFObjGen, std::string> labels;
    for (size_t p = 0; p < pages.size(); ++p) {
        labels.emplace(pages[p].getObjectHandle().getObjGen(), "page:" + decimalText((long long)p));
    }
    for (const SourceAnnotationEntry& entry : inventory) {
        if (entry.annotation.isIndirect()) labels.emplace(entry.annotation.getObjGen(), "annot:" + entry.key);
    }
    CanonicalText out;
    out.token(decimalText((unsigned long long)pages.size()));
    ProofWriter writer(out, labels);
    for (const SourceAnnotationEntry& entry : inventory) {
        out.token(entry.key);
        writer.annotation(entry.annotation);
    }
    return std::move(out.text());
}

std::string sourceAnnotationProof(QPDF& pdf) { return core::FileDigest::sha256Hex(sourceAnnotationCanonicalText(pdf)); }

}  // namespace velvane::pdfpages
