// --design-radio-form: the radio groups the designer may edit (one widget per option), and the
// creation or redesign of one group per run.
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>

#include "pdf-pages/form-design/FormDesign.h"
#include "pdf-pages/form-design/RadioGroups.h"

namespace velvane::pdfpages {

namespace {

using nlohmann::json;

constexpr int kRadioDesignFlags = 2 | 4 | 16384 | 32768;
constexpr size_t kMaxOptions = 1024;
constexpr size_t kResultLimit = 33'554'432;
constexpr const char* kGroupField = "<< /FT /Btn /Ff 32768 >>";
constexpr const char* kOptionWidget = "<< /Type /Annot /Subtype /Widget /F 4 >>";
constexpr const char* kCircle = "19 10 m 19 15 15 19 10 19 c 5 19 1 15 1 10 c 1 5 5 1 10 1 c 15 1 19 5 19 10 c h ";


// A value seen as a state: null is /Off, a name itself, anything else "".
std::string stateOf(QPDFObjectHandle value) {
    if (value.isNull()) return "/Off";
    if (value.isName()) return value.getName();
    return "";
}

struct RadioOption {
    QPDFObjectHandle widget;
    int page;
};

struct DesignRadioGroup {
    QPDFObjectHandle field;
    std::map<std::string, RadioOption> states;
    json info;
};

class RadioDesign {
public:
    explicit RadioDesign(QPDF& pdf) : pdf_(pdf) {
        pages_ = QPDFPageDocumentHelper(pdf).getAllPages();
        mapPages();
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        fields_ = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
        if (!fields_.isArray()) return;
        for (QPDFObjectHandle f : fields_.getArrayAsVector()) {
            QPDFObjectHandle title = f.isDictionary() ? f.getKey("/T") : QPDFObjectHandle::newNull();
            if (title.isString()) ++topNames_[title.getUTF8Value()];
        }
        for (QPDFObjectHandle f : fields_.getArrayAsVector()) qualify(f);
    }

    json inventory() const {
        json groups = json::array();
        for (const auto& [name, group] : groups_) groups.push_back(group.info);
        return groups;
    }

    void write(const json& request, std::set<std::string>& names) {
        requireDesign(request.is_object());
        const std::string name = text(request, "name");
        const json& options = request.contains("options") ? request["options"] : json();
        requireDesign(!name.empty() && name.find('.') == std::string::npos);
        requireDesign(options.is_array() && options.size() >= 2 && options.size() <= kMaxOptions);
        const DesignRadioGroup* record = nullptr;
        if (request.contains("original")) {
            auto found = groups_.find(text(request, "original"));
            requireDesign(found != groups_.end());
            record = &found->second;
            names.erase(found->first);
        }
        requireDesign(designNameFree(names, name));
        QPDFObjectHandle field;
        if (record) {
            field = record->field;
        } else {
            field = pdf_.makeIndirectObject(QPDFObjectHandle::parse(kGroupField));
            QPDFObjectHandle acroForm = ensureDesignKey(pdf_.getRoot(), "/AcroForm", false);
            ensureDesignKey(acroForm, "/Fields", true).appendItem(field);
        }
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
        const std::string value = text(request, "value"), preset = text(request, "preset");
        bool needsOpt = field.hasKey("/Opt");
        QPDFObjectHandle kids = QPDFObjectHandle::newArray(), opt = QPDFObjectHandle::newArray();
        std::set<std::string> keys, labels;
        for (const json& o : options) {
            requireDesign(o.is_object());
            std::string key = text(o, "key"), label = text(o, "label");
            requireDesign(key.size() >= 2 && key[0] == '/' && !label.empty());
            requireDesign(key != "/Off" && keys.insert(key).second && labels.insert(label).second);
            std::optional<int64_t> page = o.contains("page") ? jsonInteger(o["page"]) : std::nullopt;
            requireDesign(page && *page >= 0 && *page < (int64_t)pages_.size());
            QPDFObjectHandle::Rectangle rect = rectangle(o);
            QPDFObjectHandle pageObject = pages_[size_t(*page)].getObjectHandle();
            QPDFObjectHandle widget;
            auto existing = record ? record->states.find(key) : std::map<std::string, RadioOption>::const_iterator();
            if (!record || existing == record->states.end()) {
                widget = newOption(field, key);
                ensureDesignKey(pageObject, "/Annots", true).appendItem(widget);
            } else {
                widget = existing->second.widget;
                if (existing->second.page != *page) {
                    removeWidget(widget, existing->second.page);
                    ensureDesignKey(pageObject, "/Annots", true).appendItem(widget);
                }
            }
            if (o.contains("hidden")) {
                requireDesign(o["hidden"].is_boolean());
                applyDesignVisibility(widget, o["hidden"].get<bool>());
            }
            widget.replaceKey("/P", pageObject);
            widget.replaceKey("/Rect", QPDFObjectHandle::newArray(rect));
            widget.replaceKey("/AS", QPDFObjectHandle::newName(key == value ? key : "/Off"));
            kids.appendItem(widget);
            opt.appendItem(QPDFObjectHandle::newUnicodeString(label));
            if (label != key.substr(1)) needsOpt = true;
        }
        requireDesign(value == "/Off" || keys.count(value));
        requireDesign(preset == "/Off" || keys.count(preset));
        if (record) {
            for (const auto& [key, option] : record->states) {
                if (!keys.count(key)) removeWidget(option.widget, option.page);
            }
        }
        field.replaceKey("/Kids", kids);
        if (needsOpt) field.replaceKey("/Opt", opt);
        for (const auto& [key, state] : {std::pair{"/V", value}, std::pair{"/DV", preset}}) {
            if (state != "/Off") {
                field.replaceKey(key, QPDFObjectHandle::newName(state));
            } else if (field.hasKey(key)) {
                field.replaceKey(key, QPDFObjectHandle::newName("/Off"));
            }
        }
    }

private:
    static std::string text(const json& object, const char* key) {
        auto it = object.find(key);
        requireDesign(it != object.end() && it->is_string());
        return it->get<std::string>();
    }

    static QPDFObjectHandle::Rectangle rectangle(const json& o) {
        requireDesign(o.contains("rect") && o["rect"].is_array() && o["rect"].size() == 4);
        double v[4];
        for (size_t i = 0; i < 4; ++i) {
            std::optional<double> n = jsonNumber(o["rect"][i]);
            requireDesign(n.has_value());
            v[i] = *n;
        }
        requireDesign(v[0] < v[2] && v[1] < v[3]);
        return QPDFObjectHandle::Rectangle(v[0], v[1], v[2], v[3]);
    }

    void mapPages() {
        for (size_t p = 0; p < pages_.size(); ++p) {
            QPDFObjectHandle annots = pages_[p].getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            for (QPDFObjectHandle widget : annots.getArrayAsVector()) {
                if (!widget.isIndirect() || !widget.isDictionary() ||
                    !widget.getKey("/Subtype").isNameAndEquals("/Widget")) {
                    continue;
                }
                QPDFObjectHandle parent = widget.getKey("/Parent");
                if (!parent.isIndirect()) parent = widget;
                parentsByName_[QPDFFormFieldObjectHelper(parent).getFullyQualifiedName()].insert(parent.getObjGen());
                ++parentCount_[parent.getObjGen()];
                auto [it, fresh] = widgetPage_.emplace(widget.getObjGen(), int(p));
                if (!fresh) it->second = -1;
            }
        }
    }

    void qualify(QPDFObjectHandle f) {
        if (!f.isIndirect() || !f.isDictionary()) return;
        QPDFFormFieldObjectHelper field(f);
        if (!field.isRadioButton() || (field.getFlags() & ~kRadioDesignFlags) != 0) return;
        if (f.hasKey("/AA") || f.hasKey("/A") || f.hasKey("/Parent")) return;
        std::string name = pdfRadioString(field.getFullyQualifiedName());
        if (name.empty() || name.find('.') != std::string::npos) return;
        QPDFObjectHandle title = f.getKey("/T");
        if (!title.isString() || topNames_[title.getUTF8Value()] != 1 || parentsByName_[name].size() != 1) return;
        QPDFObjectHandle kids = f.getKey("/Kids");
        if (!kids.isArray() || kids.getArrayNItems() < 2 || size_t(kids.getArrayNItems()) > kMaxOptions) return;
        if (parentCount_[f.getObjGen()] != kids.getArrayNItems()) return;
        QPDFObjectHandle opt = f.getKey("/Opt");
        if (!opt.isNull() && (!opt.isArray() || opt.getArrayNItems() != kids.getArrayNItems())) return;
        std::string valueState = stateOf(f.getKey("/V")), presetState = stateOf(f.getKey("/DV"));
        DesignRadioGroup group{f, {}, {{"name", name}, {"options", json::array()}}};
        std::set<std::string> labels;
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            if (!option(group, f, kids.getArrayItem(i), i, opt, valueState, labels)) return;
        }
        if (!(valueState == "/Off" || group.states.count(valueState))) return;
        if (!(presetState == "/Off" || group.states.count(presetState))) return;
        group.info["value"] = pdfRadioString(valueState);
        group.info["preset"] = pdfRadioString(presetState);
        groups_.emplace(name, std::move(group));
    }

    bool option(DesignRadioGroup& group, QPDFObjectHandle f, QPDFObjectHandle k, int i, QPDFObjectHandle opt,
                const std::string& valueState, std::set<std::string>& labels) {
        if (!k.isIndirect() || !k.isDictionary()) return false;
        auto pageEntry = widgetPage_.find(k.getObjGen());
        if (pageEntry == widgetPage_.end() || pageEntry->second < 0) return false;
        int page = pageEntry->second;
        if (!k.getKey("/Parent").isSameObjectAs(f)) return false;
        if (k.hasKey("/P") && !k.getKey("/P").isSameObjectAs(pages_[size_t(page)].getObjectHandle())) return false;
        for (const char* key : {"/T", "/V", "/DV", "/FT", "/AA", "/A"}) {
            if (k.hasKey(key)) return false;
        }
        QPDFObjectHandle ff = k.getKey("/Ff");
        if (k.hasKey("/Ff") && !(ff.isInteger() && ff.getIntValue() == QPDFFormFieldObjectHelper(f).getFlags())) return false;
        if (!k.getKey("/Rect").isRectangle()) return false;
        QPDFObjectHandle states = radioStates(k);
        if (!states.isDictionary() || states.getKeys().size() != 2 || !states.getKey("/Off").isStream()) return false;
        std::string key;
        for (const std::string& s : states.getKeys()) {
            if (s != "/Off") key = s;
        }
        if (key.empty() || !states.getKey(key).isStream()) return false;
        if (!k.getKey("/AS").isNameAndEquals(valueState == key ? key : "/Off")) return false;
        if (group.states.count(key)) return false;
        std::string label;
        if (opt.isArray()) {
            if (!opt.getArrayItem(i).isString()) return false;
            label = pdfRadioString(opt.getArrayItem(i).getUTF8Value());
        } else {
            label = pdfRadioString(key.substr(1));
        }
        if (label.empty() || !labels.insert(label).second) return false;
        group.states[key] = {k, page};
        QPDFObjectHandle::Rectangle r = k.getKey("/Rect").getArrayAsRectangle();
        group.info["options"].push_back({{"key", pdfRadioString(key)}, {"label", label}, {"page", page},
                                         {"hidden", designWidgetHidden(k)}, {"rect", {r.llx, r.lly, r.urx, r.ury}}});
        return true;
    }

    QPDFObjectHandle newOption(QPDFObjectHandle field, const std::string& key) {
        QPDFObjectHandle widget = pdf_.makeIndirectObject(QPDFObjectHandle::parse(kOptionWidget));
        widget.replaceKey("/Parent", field);
        QPDFObjectHandle states = ensureDesignKey(ensureDesignKey(widget, "/AP", false), "/N", false);
        states.replaceKey("/Off", designAppearanceStream(pdf_, std::string("q 1 g 0 G 1 w ") + kCircle + "B Q"));
        states.replaceKey(key, designAppearanceStream(pdf_, std::string("q 1 g 0 G 1 w ") + kCircle + "B 0 g .5 0 0 .5 5 5 cm " + kCircle + "f Q"));
        return widget;
    }

    void removeWidget(QPDFObjectHandle widget, int page) {
        QPDFObjectHandle annots = pages_[size_t(page)].getObjectHandle().getKey("/Annots");
        if (annots.isArray()) {
            for (int i = 0; i < annots.getArrayNItems(); ++i) {
                if (!annots.getArrayItem(i).isSameObjectAs(widget)) continue;
                annots.eraseItem(i);
                return;
            }
        }
        throw std::runtime_error("Radio annotation not found");
    }

    QPDF& pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    QPDFObjectHandle fields_;
    std::map<QPDFObjGen, int> widgetPage_;
    std::map<QPDFObjGen, int> parentCount_;
    std::map<std::string, std::set<QPDFObjGen>> parentsByName_;
    std::map<std::string, int> topNames_;
    std::map<std::string, DesignRadioGroup> groups_;
};

}  // namespace

int designRadios(QPDF& pdf, std::set<std::string> names, const CommandCall& call) {
    RadioDesign design(pdf);
    if (!call.writes()) {
        std::string text = design.inventory().dump();
        if (text.size() > kResultLimit) return kFailure;
        call.output = std::move(text);
        return kSuccess;
    }
    std::optional<json> request = readJSONRequest(call.input, kRequestCap);
    if (!request) return kFailure;
    try {
        design.write(*request, names);
    } catch (const DesignRuleBroken&) {
        return kFailure;
    }
    writePDF(pdf, call.outputPath());
    return kSuccess;
}

}  // namespace velvane::pdfpages
