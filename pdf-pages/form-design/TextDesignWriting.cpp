// The writing form of --design-text-form: redesigned and new text fields, check boxes and
// dropdowns, applied element by element in memory and written only when every element passed.
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf-pages/StrictBase64.h"
#include "pdf-pages/form-design/FormDesign.h"

namespace velvane::pdfpages {

namespace {

using nlohmann::json;

constexpr const char* kFontBase = "/OstrellText";
constexpr const char* kFontDictionary = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
constexpr const char* kCheckFrame = "q 1 g 0 0 20 20 re f 0 G 1 w 0.5 0.5 19 19 re S ";
constexpr const char* kCheckMark = "2.5 w 4 10 m 8 5 l 16 15 l S ";


// A member that must be a string when present (null counts as present).
std::optional<std::string> optionalText(const json& element, const char* key) {
    auto it = element.find(key);
    if (it == element.end()) return std::nullopt;
    requireDesign(it->is_string());
    return it->get<std::string>();
}

class TextDesignWriter {
public:
    TextDesignWriter(QPDF& pdf, DesignInventory& inventory) : pdf_(pdf), inventory_(inventory) {
        pages_ = QPDFPageDocumentHelper(pdf).getAllPages();
    }

    void write(const json& request) {
        acroForm_ = ensureDesignKey(pdf_.getRoot(), "/AcroForm", false);
        fields_ = ensureDesignKey(acroForm_, "/Fields", true);
        std::set<std::string> originals;
        for (const json& element : request) {
            requireDesign(element.is_object());
            if (auto original = optionalText(element, "original")) {
                requireDesign(inventory_.fields.count(*original) && originals.insert(*original).second);
                inventory_.names.erase(*original);
            }
        }
        for (const json& element : request) apply(element);
    }

private:
    void apply(const json& element) {
        std::optional<std::string> name = optionalText(element, "name");
        requireDesign(name && !name->empty() && name->find('.') == std::string::npos && designNameFree(inventory_.names, *name));
        inventory_.names.insert(*name);
        long long page = 0;
        if (element.contains("page")) {
            std::optional<int64_t> p = jsonInteger(element["page"]);
            requireDesign(p.has_value());
            page = *p;
        }
        requireDesign(page >= 0 && page < (long long)pages_.size());
        std::optional<std::string> onName = optionalText(element, "onName");
        std::string onState = onName ? "/" + *onName : "";
        bool dropdown = element.contains("dropdown");
        requireDesign(!(onName && dropdown));
        requireDesign(!dropdown || element["dropdown"].is_object());

        QPDFObjectHandle field, widget;
        if (std::optional<std::string> original = optionalText(element, "original")) {
            const DesignField& record = inventory_.fields.at(*original);
            requireDesign(record.page == page && record.onState == onState && dropdown == record.dropdown.has_value());
            field = record.field;
            widget = record.widget;
            if (record.outsideFieldTree) fields_.appendItem(field);
        } else {
            field = widget = newField(size_t(page), onState, dropdown);
        }
        if (element.contains("rect")) {
            const json& rect = element["rect"];
            requireDesign(rect.is_array() && rect.size() == 4);
            for (const json& v : rect) requireDesign(jsonNumber(v).has_value());
            double x1 = rect[0], y1 = rect[1], x2 = rect[2], y2 = rect[3];
            requireDesign(x1 < x2 && y1 < y2);
            widget.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(x1, y1, x2, y2)));
        } else {
            requireDesign(optionalText(element, "original").has_value());
        }
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(*name));
        writeValues(element, field, widget, onState, dropdown);
        if (element.contains("hidden")) requireDesign(element["hidden"].is_boolean());
        applyDesignVisibility(widget, element.value("hidden", false));
        if (std::optional<std::string> appearance = optionalText(element, "appearance")) {
            std::optional<std::string> bytes = decodeStrictBase64(*appearance, kRequestCap);
            requireDesign(bytes && !bytes->empty());
            QPDFObjectHandle form = formFromPDFBytes(pdf_, *bytes, "field appearance", false);
            if (form.isNull()) throw std::out_of_range("Appearance without pages");
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", form);
            widget.replaceKey("/AP", ap);
        }
    }

    QPDFObjectHandle newField(size_t page, const std::string& onState, bool dropdown) {
        QPDFObjectHandle field = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary());
        field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        field.replaceKey("/FT", QPDFObjectHandle::newName(dropdown ? "/Ch" : onState.empty() ? "/Tx" : "/Btn"));
        field.replaceKey("/P", pages_[page].getObjectHandle());
        field.replaceKey("/F", QPDFObjectHandle::newInteger(4));
        if (onState.empty()) {
            field.replaceKey("/DA", QPDFObjectHandle::newString(fontName() + " 12 Tf 0 g"));
        } else {
            requireDesign(onState == "/Yes");
            QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
            states.replaceKey("/Off", designAppearanceStream(pdf_, std::string(kCheckFrame) + "Q"));
            states.replaceKey("/Yes", designAppearanceStream(pdf_, std::string(kCheckFrame) + kCheckMark + "Q"));
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", states);
            field.replaceKey("/AP", ap);
        }
        fields_.appendItem(field);
        ensureDesignKey(pages_[page].getObjectHandle(), "/Annots", true).appendItem(field);
        return field;
    }

    // The first new text field or dropdown picks a font name no earlier run used.
    std::string fontName() {
        if (!font_.empty()) return font_;
        QPDFObjectHandle resources = ensureDesignKey(acroForm_, "/DR", false);
        QPDFObjectHandle fonts = ensureDesignKey(resources, "/Font", false);
        font_ = kFontBase;
        while (fonts.hasKey(font_)) font_ += "_";
        fonts.replaceKey(font_, pdf_.makeIndirectObject(QPDFObjectHandle::parse(kFontDictionary)));
        return font_;
    }

    void writeValues(const json& element, QPDFObjectHandle field, QPDFObjectHandle widget, const std::string& onState,
                     bool dropdown) {
        std::optional<std::string> value = optionalText(element, "value"), preset = optionalText(element, "preset");
        if (dropdown) {
            requireDesign(writeDesignDropdown(field, element["dropdown"], value.value_or(""), preset.value_or("")));
            return;
        }
        if (onState.empty()) {
            requireDesign(value && preset);
            field.replaceKey("/V", QPDFObjectHandle::newUnicodeString(*value));
            field.replaceKey("/DV", QPDFObjectHandle::newUnicodeString(*preset));
            return;
        }
        for (const auto& [key, text] : {std::pair{"/V", value.value_or("")}, std::pair{"/DV", preset.value_or("")}}) {
            if (text.empty()) {
                field.removeKey(key);
                continue;
            }
            std::string state = "/" + text;
            requireDesign(state == "/Off" || state == onState);
            field.replaceKey(key, QPDFObjectHandle::newName(state));
        }
        QPDFObjectHandle v = field.getKey("/V");
        if (v.isNull()) {
            widget.removeKey("/AS");
        } else {
            widget.replaceKey("/AS", v);
        }
    }

    static bool writeDesignDropdown(QPDFObjectHandle field, const json& d, const std::string& value,
                                    const std::string& preset) {
        auto options = d.find("options");
        if (options == d.end() || !options->is_array() || options->empty() || options->size() > 4096) return false;
        QPDFObjectHandle opt = QPDFObjectHandle::newArray();
        std::set<std::string> exports;
        std::optional<size_t> k;
        for (size_t i = 0; i < options->size(); ++i) {
            const json& entry = (*options)[i];
            if (!entry.is_object() || !validDesignOption(entry.value("label", json())) ||
                !validDesignOption(entry.value("export", json()))) {
                return false;
            }
            std::string label = entry["label"], exportValue = entry["export"];
            if (!exports.insert(exportValue).second) return false;
            if (exportValue == value && !k) k = i;
            if (exportValue == label) {
                opt.appendItem(QPDFObjectHandle::newUnicodeString(exportValue));
            } else {
                opt.appendItem(QPDFObjectHandle::newArray({QPDFObjectHandle::newUnicodeString(exportValue),
                                                           QPDFObjectHandle::newUnicodeString(label)}));
            }
        }
        auto custom = d.find("allowCustom");
        if (custom != d.end() && !custom->is_boolean()) return false;
        bool allowCustom = custom != d.end() && custom->get<bool>();
        if (!allowCustom && ((!value.empty() && !exports.count(value)) || (!preset.empty() && !exports.count(preset)))) {
            return false;
        }
        int flags = QPDFFormFieldObjectHelper(field).getFlags() & ~0x60000;
        field.replaceKey("/Opt", opt);
        field.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags | (allowCustom ? 0x60000 : 0x20000)));
        if (k) {
            field.replaceKey("/I", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger((long long)*k)}));
        } else {
            field.removeKey("/I");
        }
        for (const auto& [key, text] : {std::pair{"/V", value}, std::pair{"/DV", preset}}) {
            if (text.empty()) {
                field.removeKey(key);
            } else {
                field.replaceKey(key, QPDFObjectHandle::newUnicodeString(text));
            }
        }
        return true;
    }

    QPDF& pdf_;
    DesignInventory& inventory_;
    std::vector<QPDFPageObjectHelper> pages_;
    QPDFObjectHandle acroForm_, fields_;
    std::string font_;
};

}  // namespace

int writeTextDesign(QPDF& pdf, DesignInventory& inventory, const CommandCall& call) {
    std::optional<json> request = readJSONRequest(call.input, kRequestCap);
    if (!request || !request->is_array() || request->empty()) return kFailure;
    try {
        TextDesignWriter(pdf, inventory).write(*request);
    } catch (const DesignRuleBroken&) {
        return kFailure;
    }
    writePDF(pdf, call.outputPath());
    return kSuccess;
}

}  // namespace velvane::pdfpages
