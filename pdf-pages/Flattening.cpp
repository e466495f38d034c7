// --flatten-pdf: draws the chosen annotations' appearances into the page content and removes the
// annotations; conversations, links, notes and annotations that are not shown stay.
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

#include "pdf-pages/AnnotationAppearance.h"
#include "pdf-pages/AppearanceFonts.h"
#include "pdf-pages/Commands.h"
#include "pdf-pages/SignaturePolicy.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kRequestLimit = 4096;
constexpr int kMaxFieldDepth = 64;
constexpr int kInvisibleHiddenNoView = 0x01 | 0x02 | 0x20;
constexpr int kNoZoomNoRotate = 0x08 | 0x10;

using Key = std::pair<int, int>;

struct Choice {
    bool forms = false;
    bool annotations = false;
};

std::optional<Choice> choiceFrom(RequestSource& input) {
    std::optional<nlohmann::json> request = readJSONRequest(input, kRequestLimit);
    if (!request || !request->is_object()) return std::nullopt;
    auto forms = jsonBool(*request, "forms");
    auto annotations = jsonBool(*request, "annotations");
    if (!forms || !annotations || (!*forms && !*annotations)) return std::nullopt;
    return Choice{*forms, *annotations};
}

class Conversations {
public:
    void record(QPDFObjectHandle value) {
        if (!value.isDictionary()) throw std::runtime_error("Invalid annotation conversation");
        if (value.isIndirect()) indirect_.insert(objectKey(value));
        else direct_.push_back(value);
    }
    bool contains(QPDFObjectHandle value) const {
        if (value.isIndirect()) return indirect_.count(objectKey(value)) > 0;
        for (const QPDFObjectHandle& member : direct_)
            if (member.isSameObjectAs(value)) return true;
        return false;
    }

private:
    std::set<Key> indirect_;
    std::vector<QPDFObjectHandle> direct_;
};

Conversations conversationsOf(std::vector<QPDFPageObjectHelper>& pages) {
    Conversations conversations;
    for (QPDFPageObjectHelper& page : pages) {
        for (QPDFAnnotationObjectHelper& helper : page.getAnnotations()) {
            QPDFObjectHandle annotation = helper.getObjectHandle();
            bool popup = annotation.getKey("/Subtype").isNameAndEquals("/Popup");
            for (const char* key : {"/Popup", "/IRT", "/Parent"}) {
                if (std::string(key) == "/Parent" && !popup) continue;
                QPDFObjectHandle value = annotation.getKey(key);
                if (value.isNull()) continue;
                conversations.record(annotation);
                conversations.record(value);
            }
        }
    }
    return conversations;
}

// Thrown to end the run with a command status rather than the frame's 1.
struct Stop {
    int status;
};

class Flattener {
public:
    Flattener(QPDF& pdf, Choice choice, Conversations conversations)
        : pdf_(pdf), choice_(choice), conversations_(std::move(conversations)), forms_(pdf) {}

    void page(QPDFPageObjectHelper& page) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) throw Stop{kInvalidRequest};
        QPDFObjectHandle working = resources.shallowCopy();
        QPDFObjectHandle xobjects = working.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        working.replaceKey("/XObject", xobjects);
        std::string widgetDrawing, otherDrawing;
        std::vector<QPDFObjectHandle> retained;
        int counter = 1;
        for (QPDFAnnotationObjectHelper& helper : page.getAnnotations()) {
            QPDFObjectHandle annotation = helper.getObjectHandle();
            bool widget = helper.getSubtype() == "/Widget";
            if (!chosen(helper, widget)) {
                retained.push_back(annotation);
                ++retainedCount;
                continue;
            }
            QPDFObjectHandle appearance = appearanceCopy(helper, widget, page);
            QPDFObjectHandle placed = annotation.shallowCopy();
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", appearance);
            placed.replaceKey("/AP", ap);
            // qpdf ignores a lone /N stream while /AS names a state: check boxes and radio
            // buttons would never be placed.
            placed.removeKey("/AS");
            int suffix = counter;
            std::string name = working.getUniqueResourceName("/OVFlat", suffix);
            std::string drawing = QPDFAnnotationObjectHelper(placed).getPageContentForAppearance(name, 0, 0, 0x23);
            if (drawing.empty()) throw Stop{kCannotFlatten};
            xobjects.replaceKey(name, appearance);
            counter = suffix + 1;
            (widget ? widgetDrawing : otherDrawing) += drawing;
            if (widget) {
                if (!annotation.isIndirect()) throw Stop{kInvalidRequest};
                flattened.insert(objectKey(annotation));
                ++formCount;
            } else {
                ++annotationCount;
            }
        }
        std::string drawing = otherDrawing + widgetDrawing;
        if (drawing.empty()) return;
        QPDFObjectHandle page_ = page.getObjectHandle();
        page_.replaceKey("/Resources", working);
        QPDFObjectHandle annots = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle kept : retained) annots.appendItem(kept);
        page_.replaceKey("/Annots", annots);
        page.addPageContents(pdf_.newStream("q\n"), true);
        page.addPageContents(pdf_.newStream("\nQ\n" + drawing), false);
    }

    std::set<Key> flattened;
    int formCount = 0;
    int annotationCount = 0;
    int retainedCount = 0;

private:
    bool chosen(QPDFAnnotationObjectHelper& helper, bool widget) {
        if (widget ? !choice_.forms : !choice_.annotations) return false;
        std::string subtype = helper.getSubtype();
        if (subtype == "/Link" || subtype == "/Popup" || subtype == "/Text") return false;
        if (conversations_.contains(helper.getObjectHandle())) return false;
        int flags = helper.getFlags();
        if (flags & kInvisibleHiddenNoView) return false;
        if (flags & kNoZoomNoRotate) throw Stop{kCannotFlatten};
        if (helper.getObjectHandle().hasKey("/OC")) throw Stop{kCannotFlatten};
        return true;
    }

    QPDFObjectHandle appearanceCopy(QPDFAnnotationObjectHelper& helper, bool widget, QPDFPageObjectHelper& page) {
        QPDFObjectHandle appearance = helper.getAppearanceStream("/N");
        if (!appearance.isStream() && !widget)
            appearance = missingAnnotationAppearance(pdf_, helper.getObjectHandle());
        if (!appearance.isStream()) throw Stop{kCannotFlatten};
        QPDFObjectHandle dictionary = appearance.getDict().shallowCopy();
        dictionary.removeKey("/Length");
        QPDFObjectHandle copy = pdf_.newStream(appearance.getRawStreamData());
        copy.replaceDict(dictionary);
        if (widget) {
            QPDFFormFieldObjectHelper field = forms_.getFieldForAnnotation(helper);
            if (field.getFieldType() == "/Sig" || forms_.getNeedAppearances()) throw Stop{kCannotFlatten};
            bindLegacyAPFonts(pdf_, copy, page.getAttribute("/Resources", false));
        }
        return copy;
    }

    QPDF& pdf_;
    Choice choice_;
    Conversations conversations_;
    QPDFAcroFormDocumentHelper forms_;
};

QPDFObjectHandle pruneFields(QPDFObjectHandle fields, int depth, std::set<Key>& visited, std::set<Key>& flattened) {
    if (depth > kMaxFieldDepth || !fields.isArray()) throw std::runtime_error("Invalid field tree");
    QPDFObjectHandle kept = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle element : fields.aitems()) {
        if (!element.isIndirect() || !visited.insert(objectKey(element)).second)
            throw std::runtime_error("Invalid field tree");
        if (flattened.count(objectKey(element))) continue;
        QPDFObjectHandle kids = element.isDictionary() ? element.getKey("/Kids") : QPDFObjectHandle::newNull();
        if (kids.isArray() && kids.getArrayNItems() > 0) {
            QPDFObjectHandle remaining = pruneFields(kids, depth + 1, visited, flattened);
            if (remaining.getArrayNItems() == 0) {
                flattened.insert(objectKey(element));
                continue;
            }
            element.replaceKey("/Kids", remaining);
        }
        kept.appendItem(element);
    }
    return kept;
}

void pruneFieldTree(QPDF& pdf, std::set<Key>& flattened) {
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    if (!acroForm.isDictionary()) return;
    std::set<Key> visited;
    QPDFObjectHandle fields = pruneFields(acroForm.getKey("/Fields"), 0, visited, flattened);
    if (fields.getArrayNItems() == 0) {
        root.removeKey("/AcroForm");
        return;
    }
    acroForm.replaceKey("/Fields", fields);
    QPDFObjectHandle order = acroForm.getKey("/CO");
    if (!order.isArray()) return;
    QPDFObjectHandle keptOrder = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle item : order.aitems())
        if (!flattened.count(objectKey(item))) keptOrder.appendItem(item);
    acroForm.replaceKey("/CO", keptOrder);
}

std::string resultLine(size_t pages, const Flattener& f) {
    return "{\"pages\":" + decimalText(static_cast<unsigned long long>(pages)) +
           ",\"forms\":" + decimalText(static_cast<long long>(f.formCount)) +
           ",\"annotations\":" + decimalText(static_cast<long long>(f.annotationCount)) +
           ",\"retained\":" + decimalText(static_cast<long long>(f.retainedCount)) + "}";
}

}  // namespace

int flattenPDF(const CommandCall& call) {
    std::optional<Choice> choice = choiceFrom(call.input);
    if (!choice) return kInvalidRequest;
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (pdf->isEncrypted() || !allowsUnsignedPDFRewrite(*pdf)) return kEncryptedOrSigned;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    if (pages.empty()) return kInvalidRequest;
    try {
        Flattener flattener(*pdf, *choice, conversationsOf(pages));
        for (QPDFPageObjectHelper& page : pages) flattener.page(page);
        if (flattener.formCount == 0 && flattener.annotationCount == 0) return kNothingToFlatten;
        if (flattener.formCount > 0) pruneFieldTree(*pdf, flattener.flattened);
        if (call.writes()) writePDF(*pdf, call.outputPath());
        call.output = resultLine(pages.size(), flattener);
        return kSuccess;
    } catch (const Stop& stop) {
        return stop.status;
    }
}

}  // namespace velvane::pdfpages
