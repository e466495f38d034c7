#include "pdf-pages/form-design/FormDesign.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <stdexcept>

#include "VelvaneCore/platform/Unicode.h"
#include "pdf-pages/form-design/RadioGroups.h"

namespace velvane::pdfpages {

namespace {

using nlohmann::json;

constexpr int kRequired = 2, kNoExport = 4, kCombo = 0x20000, kEdit = 0x40000;
constexpr size_t kResultLimit = 33'554'432;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool flagsAtMost(int flags, int allowed) { return (flags & ~allowed) == 0; }

bool nullOrName(QPDFObjectHandle value, const std::string& onState) {
    return value.isNull() || value.isNameAndEquals("/Off") || value.isNameAndEquals(onState);
}

// The check box's on-state, or "" when the field is no plain check box.
std::string checkBoxState(QPDFFormFieldObjectHelper& field, QPDFObjectHandle widget) {
    if (field.getFieldType() != "/Btn" || !flagsAtMost(field.getFlags(), kRequired | kNoExport)) return "";
    QPDFObjectHandle states = radioStates(widget);
    if (!states.isDictionary() || states.getKeys().size() != 2 || !states.getKey("/Off").isStream()) return "";
    std::string on;
    for (const std::string& key : states.getKeys()) {
        if (key != "/Off") on = key;
    }
    if (on.empty() || on == "/" || !states.getKey(on).isStream()) return "";
    QPDFObjectHandle value = field.getValue(), preset = field.getDefaultValue(), as = widget.getKey("/AS");
    if (!nullOrName(value, on) || !nullOrName(preset, on) || !nullOrName(as, on)) return "";
    if (!value.isNull() && !as.isNull() && value.getName() != as.getName()) return "";
    return on;
}

std::optional<json> dropdownDescription(QPDFFormFieldObjectHelper& field) {
    int flags = field.getFlags();
    if (!field.isChoice() || (flags & ~(kEdit | kRequired | kNoExport)) != kCombo) return std::nullopt;
    QPDFObjectHandle opt = field.getInheritableFieldValue("/Opt");
    if (!opt.isArray() || opt.getArrayNItems() < 1 || opt.getArrayNItems() > 4096) return std::nullopt;
    json options = json::array();
    std::set<std::string> exports;
    for (QPDFObjectHandle entry : opt.getArrayAsVector()) {
        std::string exportValue, label;
        if (entry.isString()) {
            exportValue = label = pdfRadioString(entry.getUTF8Value());
        } else if (entry.isArray() && entry.getArrayNItems() == 2 && entry.getArrayItem(0).isString() &&
                   entry.getArrayItem(1).isString()) {
            exportValue = pdfRadioString(entry.getArrayItem(0).getUTF8Value());
            label = pdfRadioString(entry.getArrayItem(1).getUTF8Value());
        } else {
            return std::nullopt;
        }
        if (!validDesignOption(exportValue) || !validDesignOption(label) || !exports.insert(exportValue).second) {
            return std::nullopt;
        }
        options.push_back({{"label", label}, {"export", exportValue}});
    }
    QPDFObjectHandle value = field.getValue(), preset = field.getDefaultValue();
    QPDFObjectHandle selected = field.getInheritableFieldValue("/I");
    if (!(value.isString() || value.isNull()) || !(preset.isString() || preset.isNull())) return std::nullopt;
    if (!(selected.isNull() || selected.isArray())) return std::nullopt;
    std::string choice = value.isString() ? pdfRadioString(value.getUTF8Value()) : "";
    if (selected.isArray() && selected.getArrayNItems() > 0) {
        QPDFObjectHandle k = selected.getArrayItem(0);
        if (selected.getArrayNItems() != 1 || !k.isInteger() || k.getIntValue() < 0 ||
            k.getIntValue() >= (long long)options.size()) {
            return std::nullopt;
        }
        std::string exportValue = options[size_t(k.getIntValue())]["export"];
        if (!choice.empty() && choice != exportValue) return std::nullopt;
        choice = exportValue;
    }
    bool custom = (flags & kEdit) != 0;
    std::string presetText = preset.isString() ? pdfRadioString(preset.getUTF8Value()) : "";
    if (!custom && ((!choice.empty() && !exports.count(choice)) || (!presetText.empty() && !exports.count(presetText)))) {
        return std::nullopt;
    }
    return json{{"value", choice}, {"dropdown", {{"options", options}, {"allowCustom", custom}}}};
}

// The record for a widget, or nullopt when the designer may not edit its field.
std::optional<DesignField> designable(QPDFAcroFormDocumentHelper& forms, QPDFFormFieldObjectHelper& field,
                                      QPDFObjectHandle widget, bool outside, const std::string& name) {
    DesignField record{field.getObjectHandle(), widget, 0, outside, "", std::nullopt};
    record.onState = checkBoxState(field, widget);
    if (record.onState.empty()) record.dropdown = dropdownDescription(field);
    bool text = field.isText();
    if (!text && record.onState.empty() && !record.dropdown) return std::nullopt;
    if (field.getInheritableFieldValue("/MaxLen").isInteger()) return std::nullopt;
    if (name.empty() || name.find('.') != std::string::npos) return std::nullopt;
    if (!record.dropdown && !flagsAtMost(field.getFlags(), kRequired | kNoExport)) return std::nullopt;
    QPDFObjectHandle f = field.getObjectHandle();
    if (f.hasKey("/AA") || f.hasKey("/RV") || widget.hasKey("/AA") || widget.hasKey("/A")) return std::nullopt;
    QPDFObjectHandle parent = widget.getKey("/Parent");
    if (outside) {
        if (!parent.isNull()) return std::nullopt;
    } else if (forms.getAnnotationsForField(field).size() != 1) {
        return std::nullopt;
    }
    if (!parent.isNull()) {
        QPDFObjectHandle kids = parent.getKey("/Kids");
        if (parent.hasKey("/Parent") || !parent.hasKey("/T") || !kids.isArray() || kids.getArrayNItems() != 1 ||
            !kids.getArrayItem(0).isSameObjectAs(widget) || parent.hasKey("/AA")) {
            return std::nullopt;
        }
        for (const char* key : {"/T", "/V", "/DV", "/Ff"}) {
            if (widget.hasKey(key)) return std::nullopt;
        }
        record.field = parent;
    }
    return record;
}

std::string stateText(QPDFObjectHandle value) {
    if (value.isName()) return pdfRadioString(value.getName().substr(1));
    if (value.isString()) return pdfRadioString(value.getUTF8Value());
    return "";
}

json rectangleOf(QPDFObjectHandle widget) {
    QPDFObjectHandle rect = widget.getKey("/Rect");
    QPDFObjectHandle::Rectangle r = rect.isRectangle() ? rect.getArrayAsRectangle() : QPDFObjectHandle::Rectangle();
    return {r.llx, r.lly, r.urx, r.ury};
}

}  // namespace

bool validDesignOption(const json& text) {
    if (!text.is_string()) return false;
    const std::string& value = text.get_ref<const std::string&>();
    if (!core::unicode::isValidUTF8(value) || core::unicode::utf16Length(value) > 4096) return false;
    return !core::unicode::trimmed(value).empty() && !core::unicode::containsControlOrFormat(value);
}

QPDFObjectHandle ensureDesignKey(QPDFObjectHandle container, const std::string& key, bool array) {
    QPDFObjectHandle value = container.getKey(key);
    if (value.isNull()) {
        value = array ? QPDFObjectHandle::newArray() : QPDFObjectHandle::newDictionary();
        container.replaceKey(key, value);
    }
    if (array ? !value.isArray() : !value.isDictionary()) fail("Invalid form container");
    return value;
}

QPDFObjectHandle designAppearanceStream(QPDF& pdf, const std::string& content) {
    QPDFObjectHandle stream = pdf.newStream(content);
    stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources <<>> >>"));
    return stream;
}

bool designWidgetHidden(QPDFObjectHandle widget) {
    QPDFObjectHandle flags = widget.getKey("/F");
    return flags.isInteger() && (flags.getIntValue() & 0x23) != 0;
}

void applyDesignVisibility(QPDFObjectHandle widget, bool hidden) {
    if (hidden == designWidgetHidden(widget)) return;
    QPDFObjectHandle flags = widget.getKey("/F");
    long long f = flags.isInteger() ? flags.getIntValue() : 0;
    widget.replaceKey("/F", QPDFObjectHandle::newInteger(hidden ? (f | 0x22) : (f & ~0x23LL)));
}

bool designNameFree(const std::set<std::string>& names, const std::string& name) {
    if (names.count(name)) return false;
    auto next = names.lower_bound(name + ".");
    return next == names.end() || next->rfind(name + ".", 0) != 0;
}

DesignInventory designInventory(QPDF& pdf) {
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    bool protectedForm = pdf.isEncrypted() || root.hasKey("/Perms");
    if (acroForm.isDictionary()) {
        QPDFObjectHandle sigFlags = acroForm.getKey("/SigFlags");
        protectedForm = protectedForm || acroForm.hasKey("/XFA") || (sigFlags.isInteger() && sigFlags.getIntValue() != 0);
    }
    if (protectedForm) fail("Protected form");

    DesignInventory inventory;
    QPDFAcroFormDocumentHelper forms(pdf);
    for (QPDFFormFieldObjectHelper field : forms.getFormFields()) {
        if (field.getFieldType() == "/Sig") fail("Signature field");
        inventory.names.insert(pdfRadioString(field.getFullyQualifiedName()));
    }
    std::set<std::string> duplicated;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t p = 0; p < pages.size(); ++p) {
        QPDFObjectHandle annots = pages[p].getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (QPDFObjectHandle widget : annots.getArrayAsVector()) {
            if (!widget.isDictionary() || !widget.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
            QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(QPDFAnnotationObjectHelper(widget));
            bool outside = field.isNull();
            if (outside) field = QPDFFormFieldObjectHelper(widget);
            if (field.getFieldType() == "/Sig") fail("Signature widget");
            std::string name = pdfRadioString(field.getFullyQualifiedName());
            if (!name.empty()) inventory.names.insert(name);
            std::optional<DesignField> record = designable(forms, field, widget, outside, name);
            if (!record) continue;
            record->page = int(p);
            if (!inventory.fields.emplace(name, *record).second) duplicated.insert(name);
        }
    }
    for (const std::string& name : duplicated) inventory.fields.erase(name);
    return inventory;
}

json textDesignInventory(const DesignInventory& inventory) {
    json fields = json::array();
    for (const auto& [name, record] : inventory.fields) {
        QPDFFormFieldObjectHelper field(record.field);
        json value;
        if (record.dropdown) {
            value = (*record.dropdown)["value"];
        } else if (!record.onState.empty()) {
            QPDFObjectHandle v = field.getValue();
            value = stateText(v.isNull() ? QPDFObjectHandle(record.widget).getKey("/AS") : v);
            if (!v.isNull() && !v.isName()) value = "";
        } else {
            QPDFObjectHandle v = field.getValue();
            value = v.isString() ? pdfRadioString(v.getUTF8Value()) : "";
        }
        fields.push_back({{"name", name},
                          {"page", record.page},
                          {"rect", rectangleOf(record.widget)},
                          {"onName", record.onState.empty() ? json(nullptr) : json(record.onState.substr(1))},
                          {"dropdown", record.dropdown ? (*record.dropdown)["dropdown"] : json(nullptr)},
                          {"value", value},
                          {"preset", stateText(field.getDefaultValue())},
                          {"hidden", designWidgetHidden(record.widget)}});
    }
    return {{"fields", fields}, {"names", json(inventory.names)}};
}

int textDesignCommand(const CommandCall& call) {
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    DesignInventory inventory = designInventory(*pdf);
    if (call.argv[1] == "--design-radio-form") return designRadios(*pdf, inventory.names, call);
    if (call.writes()) return writeTextDesign(*pdf, inventory, call);
    std::string text = textDesignInventory(inventory).dump();
    if (text.size() > kResultLimit) return kFailure;
    call.output = std::move(text);
    return kSuccess;
}

}  // namespace velvane::pdfpages
