// --finalize-filled-form: installs the caller's appearance for every widget of a filled form,
// after checking that the request describes exactly the document's widgets.
#include "pdf-pages/FilledForm.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>

#include <cmath>
#include <map>
#include <set>

#include "pdf-pages/ChoiceLists.h"
#include "pdf-pages/Commands.h"
#include "pdf-pages/SignaturePolicy.h"
#include "pdf-pages/StrictBase64.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kMaxEntries = 10'000;
constexpr size_t kMaxAppearanceBytes = 16'777'216;
constexpr int kMaxFieldDepth = 64;
constexpr int kReadOnlyFlag = 1;
constexpr int kPushbuttonFlag = 0x10000;
constexpr int kDisqualifyingAnnotationFlags = 0x3B;
constexpr double kRectTolerance = 0.001;

using Key = std::pair<int, int>;

// Same keys, every value with the same unparsed text (references as object and generation).
std::string dictionarySignature(QPDFObjectHandle dictionary) {
    std::string signature;
    for (const std::string& key : dictionary.getKeys()) {
        signature += key;
        signature.push_back('\0');
        signature += dictionary.getKey(key).unparse();
        signature.push_back('\0');
    }
    return signature;
}

class FieldTreeWalk {
public:
    // Calls terminal(parent, index, element) for every terminal field; false when the tree is
    // not an acyclic tree of indirect objects within the depth.
    template <typename Terminal>
    bool walk(QPDFObjectHandle node, int depth, Terminal&& terminal) {
        if (depth > kMaxFieldDepth || !node.isArray()) return false;
        int n = node.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle element = node.getArrayItem(i);
            if (!element.isIndirect() || !met_.insert(objectKey(element)).second) return false;
            QPDFObjectHandle kids = element.isDictionary() ? element.getKey("/Kids") : QPDFObjectHandle::newNull();
            if (kids.isArray() && kids.getArrayNItems() > 0) {
                if (!walk(kids, depth + 1, terminal)) return false;
            } else if (!terminal(node, i, element)) {
                return false;
            }
        }
        return true;
    }

private:
    std::set<Key> met_;
};

struct Entry {
    std::string name;
    std::string kind;
    nlohmann::json rect;
    nlohmann::json appearance;
};

std::optional<std::map<std::pair<int32_t, int32_t>, Entry>> entriesFrom(const nlohmann::json& request) {
    std::map<std::pair<int32_t, int32_t>, Entry> entries;
    for (const nlohmann::json& element : request) {
        if (!element.is_object()) return std::nullopt;
        auto name = element.find("name");
        auto kind = element.find("kind");
        if (name == element.end() || !name->is_string() || kind == element.end() || !kind->is_string())
            return std::nullopt;
        int32_t position[2] = {0, 0};
        const char* keys[2] = {"page", "index"};
        for (int k = 0; k < 2; ++k) {
            auto it = element.find(keys[k]);
            if (it == element.end()) continue;
            auto value = jsonInteger(*it);
            if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
            position[k] = int32_t(*value);
        }
        Entry entry{name->get<std::string>(), kind->get<std::string>(), element.value("rect", nlohmann::json()),
                    element.value("appearance", nlohmann::json())};
        if (!entries.emplace(std::make_pair(position[0], position[1]), std::move(entry)).second) return std::nullopt;
    }
    return entries;
}

// The widget's /Rect against the caller's, both normalised (the caller sends min and max).
bool rectMatches(QPDFObjectHandle rect, const nlohmann::json& expected) {
    if (!rect.isRectangle() || !expected.is_array() || expected.size() != 4) return false;
    QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    double e[4];
    for (size_t i = 0; i < 4; ++i) {
        auto number = jsonNumber(expected[i]);
        if (!number) return false;
        e[i] = *number;
    }
    double have[4] = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
    double want[4] = {std::min(e[0], e[2]), std::min(e[1], e[3]), std::max(e[0], e[2]), std::max(e[1], e[3])};
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(have[i] - want[i]) <= kRectTolerance)) return false;
    return true;
}

bool installText(QPDF& pdf, QPDFObjectHandle widget, QPDFFormFieldObjectHelper& field, const Entry& entry) {
    bool single = field.isChoice() && (field.getFlags() & kMultiSelectFlag) == 0;
    if (!field.isText() && !single) return false;
    if (!entry.appearance.is_string()) return false;
    auto bytes = decodeStrictBase64(entry.appearance.get_ref<const std::string&>(), kMaxAppearanceBytes);
    if (!bytes || bytes->empty()) return false;
    QPDFObjectHandle form = formFromPDFBytes(pdf, *bytes, "fresh form appearance", true);
    if (form.isNull()) return false;
    QPDFObjectHandle ap = widget.getKey("/AP");
    ap = ap.isDictionary() ? ap.shallowCopy() : QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", form);
    widget.replaceKey("/AP", ap);
    return true;
}

bool finalizeWidget(QPDF& pdf, QPDFAcroFormDocumentHelper& forms, QPDFObjectHandle widget, const Entry& entry) {
    QPDFAnnotationObjectHelper annotation(widget);
    QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(annotation);
    if (field.getObjectHandle().isNull()) field = QPDFFormFieldObjectHelper(widget);
    if (field.getFullyQualifiedName() != entry.name || (field.getFlags() & kReadOnlyFlag) ||
        (annotation.getFlags() & kDisqualifyingAnnotationFlags))
        return false;
    if (!rectMatches(widget.getKey("/Rect"), entry.rect)) return false;
    if (entry.kind == "text") {
        if (!installText(pdf, widget, field, entry)) return false;
    } else if (entry.kind == "list") {
        QPDFObjectHandle mark = widget.getKey("/OstrellListAppearance");
        bool list = field.isChoice() && (field.getFlags() & kMultiSelectFlag);
        if (!list || !mark.isInteger() || mark.getIntValue() != 1) return false;
    } else if (entry.kind == "button") {
        if (field.getFieldType() != "/Btn" || (field.getFlags() & kPushbuttonFlag)) return false;
    } else {
        return false;
    }
    return QPDFAnnotationObjectHelper(widget).getAppearanceStream("/N").isStream();
}

}  // namespace

void joinFilledWidgetAliases(QPDF& pdf) {
    std::set<Key> widgets;
    std::map<std::string, std::vector<QPDFObjectHandle>> bySignature;
    for (QPDFObjectHandle widget : pageWidgets(pdf)) {
        if (!widget.isIndirect() || !widgets.insert(objectKey(widget)).second) continue;
        bySignature[dictionarySignature(widget)].push_back(widget);
    }
    QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
    std::map<Key, QPDFObjectHandle> replaced;
    FieldTreeWalk walk;
    bool valid = walk.walk(fields, 0, [&](QPDFObjectHandle parent, int index, QPDFObjectHandle element) {
        if (widgets.count(objectKey(element)) || !element.isDictionary()) return true;
        auto match = bySignature.find(dictionarySignature(element));
        if (match == bySignature.end() || match->second.size() != 1) return true;
        parent.setArrayItem(index, match->second.front());
        replaced.emplace(objectKey(element), match->second.front());
        return true;
    });
    if (!valid) throw std::runtime_error("Invalid field tree");
    QPDFObjectHandle order = acroForm.getKey("/CO");
    if (!order.isArray()) return;
    int n = order.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = order.getArrayItem(i);
        if (!item.isIndirect()) continue;
        if (auto it = replaced.find(objectKey(item)); it != replaced.end()) order.setArrayItem(i, it->second);
    }
}

int finalizeFilledAppearances(const CommandCall& call) {
    std::optional<nlohmann::json> request = readJSONRequest(call.input, kRequestCap);
    if (!request || !request->is_array() || request->empty() || request->size() > kMaxEntries) return kFailure;
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (pdf->isEncrypted() || !allowsUnsignedPDFRewrite(*pdf)) return kFailure;
    joinFilledWidgetAliases(*pdf);
    auto entries = entriesFrom(*request);
    if (!entries) return kFailure;

    QPDFAcroFormDocumentHelper forms(*pdf);
    std::set<Key> finalised;
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle annotations = pages[i].getKey("/Annots");
        if (!annotations.isArray()) continue;
        int count = annotations.getArrayNItems();
        for (int j = 0; j < count; ++j) {
            QPDFObjectHandle widget = annotations.getArrayItem(j);
            if (!widget.isDictionary() || !widget.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
            if (i > size_t(INT32_MAX)) return kFailure;
            auto entry = entries->find({int32_t(i), int32_t(j)});
            if (entry == entries->end()) return kFailure;
            Entry current = std::move(entry->second);
            entries->erase(entry);
            finalised.insert(objectKey(widget));
            if (!finalizeWidget(*pdf, forms, widget, current)) return kFailure;
        }
    }
    if (!entries->empty()) return kFailure;

    std::set<Key> terminals;
    FieldTreeWalk check;
    QPDFObjectHandle acroForm = pdf->getRoot().getKey("/AcroForm");
    bool complete = check.walk(acroForm.getKey("/Fields"), 0, [&](QPDFObjectHandle, int, QPDFObjectHandle element) {
        if (!finalised.count(objectKey(element))) return false;
        terminals.insert(objectKey(element));
        return true;
    });
    if (complete && terminals == finalised) forms.setNeedAppearances(false);
    writePDF(*pdf, call.outputPath());
    return kSuccess;
}

}  // namespace velvane::pdfpages
