#include "pdf-pages/AppearanceFonts.h"

#include <stdexcept>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

namespace {

constexpr int kMaxDepth = 32;
constexpr size_t kMaxForms = 4096;
constexpr size_t kMaxObjects = 100'000;
constexpr size_t kMaxStreamBytes = 16'777'216;
constexpr size_t kMaxTotalBytes = 67'108'864;

const char* const kCyclic = "Cyclic or excessive appearance forms";
const char* const kComplex = "Appearance content too complex";

struct Binding {
    Binding(QPDF& document, QPDFObjectHandle resources) : pdf(document), pageResources(resources) {}

    QPDF& pdf;
    QPDFObjectHandle pageResources;
    size_t forms = 0;
    size_t objects = 0;
    size_t bytes = 0;
    std::set<std::pair<int, int>> path;

    // Copy of the /Font or /XObject dictionary in force, else of the page's, else a new one.
    QPDFObjectHandle subdictionary(QPDFObjectHandle resources, const char* key) {
        if (resources.isDictionary() && resources.getKey(key).isDictionary()) return resources.getKey(key).shallowCopy();
        if (pageResources.isDictionary() && pageResources.getKey(key).isDictionary())
            return pageResources.getKey(key).shallowCopy();
        return QPDFObjectHandle::newDictionary();
    }

    bool step(QPDFObjectHandle stream, QPDFObjectHandle source, QPDFObjectHandle inherited, int depth) {
        if (depth > kMaxDepth || ++forms > kMaxForms) throw std::runtime_error(kCyclic);
        auto id = objectKey(source);
        if (!path.insert(id).second) throw std::runtime_error(kCyclic);

        QPDFObjectHandle own = stream.getDict().getKey("/Resources");
        QPDFObjectHandle inForce = own.isDictionary() ? own : inherited.isDictionary() ? inherited : pageResources;
        QPDFObjectHandle resources = inForce.isDictionary() ? inForce.shallowCopy() : QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = subdictionary(inForce, "/Font");
        QPDFObjectHandle xobjects = subdictionary(inForce, "/XObject");

        LegacyAPFonts names;
        stream.parseAsContents(&names);
        objects += names.objectCount();
        bytes += names.size();
        if (objects > kMaxObjects || bytes > kMaxTotalBytes) throw std::runtime_error(kComplex);

        bool fontsChanged = false, formsChanged = false;
        for (const std::string& font : names.fontNames()) {
            if (!inForce.isDictionary() || !inForce.getKey("/Font").isDictionary()) fontsChanged = true;
            if (!fonts.getKey(font).isDictionary()) {
                fonts.replaceKey(font, pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
                fontsChanged = true;
            }
        }
        for (const std::string& form : names.formNames()) {
            QPDFObjectHandle entry = xobjects.getKey(form);
            if (!entry.isStream() || !entry.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
            QPDFObjectHandle dictionary = entry.getDict().shallowCopy();
            dictionary.removeKey("/Length");
            QPDFObjectHandle copy = pdf.newStream(entry.getRawStreamData());
            copy.replaceDict(dictionary);
            if (step(copy, entry, inForce, depth + 1)) {
                xobjects.replaceKey(form, copy);
                formsChanged = true;
            }
        }

        bool changed = true;
        if (fontsChanged) {
            resources.replaceKey("/Font", fonts);
            if (formsChanged) resources.replaceKey("/XObject", xobjects);
            stream.getDict().replaceKey("/Resources", resources);
        } else if (formsChanged) {
            resources.replaceKey("/XObject", xobjects);
            stream.getDict().replaceKey("/Resources", resources);
        } else if (own.isDictionary()) {
            changed = false;
        } else {
            stream.getDict().replaceKey("/Resources", resources);
        }
        path.erase(id);
        return changed;
    }
};

}  // namespace

void LegacyAPFonts::handleObject(QPDFObjectHandle object) {
    if (++objectCount_ > kMaxObjects) throw std::runtime_error(kComplex);
    if (!object.isOperator()) {
        operands_.push_back(object);
        return;
    }
    std::string op = object.getOperatorValue();
    if (op == "Tf") {
        if (operands_.size() != 2 || !operands_[0].isName()) throw std::runtime_error("Invalid appearance font");
        fontNames_.insert(operands_[0].getName());
    } else if (op == "Do") {
        if (operands_.size() != 1 || !operands_[0].isName()) throw std::runtime_error("Invalid appearance form");
        formNames_.insert(operands_[0].getName());
    }
    operands_.clear();
}

void LegacyAPFonts::contentSize(size_t size) {
    if (size > kMaxStreamBytes) throw std::runtime_error("Appearance content too large");
    contentSize_ = size;
}

void bindLegacyAPFonts(QPDF& pdf, QPDFObjectHandle appearance, QPDFObjectHandle pageResources) {
    Binding binding(pdf, pageResources);
    binding.step(appearance, appearance, pageResources, 0);
}

}  // namespace velvane::pdfpages
