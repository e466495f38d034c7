#include "pdf-pages/form-design/RadioGroups.h"

#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::pdfpages {

namespace {

using nlohmann::json;

constexpr int kRadiosInUnison = 0x2000000;
constexpr size_t kResultLimit = 33'554'432;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::string withoutSlash(const std::string& name) { return name.empty() ? name : name.substr(1); }

// Every radio widget of every page's own /Annots, in page and array order.
struct PageWidget {
    int page;
    QPDFObjectHandle annots;
    int index;
    QPDFObjectHandle widget;
};

std::vector<PageWidget> radioWidgets(QPDF& pdf) {
    std::vector<PageWidget> widgets;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t p = 0; p < pages.size(); ++p) {
        QPDFObjectHandle annots = pages[p].getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
            if (!QPDFFormFieldObjectHelper(a).isRadioButton()) continue;
            widgets.push_back({int(p), annots, i, a});
        }
    }
    return widgets;
}

json rectangle(QPDFObjectHandle widget) {
    QPDFObjectHandle rect = widget.getKey("/Rect");
    QPDFObjectHandle::Rectangle r = rect.isRectangle() ? rect.getArrayAsRectangle() : QPDFObjectHandle::Rectangle();
    return {r.llx, r.lly, r.urx, r.ury};
}

// Field flags are a 32-bit word; read back they may show bit 31 as a negative number.
long long requestedGroupFlags(const json& value) {
    std::optional<int64_t> flags = jsonInteger(value);
    if (!flags || *flags < INT32_MIN || *flags > int64_t(UINT32_MAX)) fail("Invalid radio request");
    return *flags;
}

int groupFlags(QPDFObjectHandle widget) {
    QPDFFormFieldObjectHelper field(widget);
    if (widget.hasKey("/T")) return field.getFlags();
    QPDFFormFieldObjectHelper parent = field.getParent();
    if (!parent.isNull() && parent.isRadioButton()) return parent.getFlags();
    return field.getFlags();
}

std::string exportValue(QPDFObjectHandle widget, QPDFObjectHandle options) {
    QPDFObjectHandle parent = widget.getKey("/Parent");
    QPDFObjectHandle kids = parent.isDictionary() ? parent.getKey("/Kids") : QPDFObjectHandle::newNull();
    int position = 0;
    if (kids.isArray()) {
        QPDFObjectHandle ap = widget.getKey("/AP");
        position = -1;
        for (int i = 0; i < kids.getArrayNItems() && position < 0; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            QPDFObjectHandle kidAP = kid.isDictionary() ? kid.getKey("/AP") : QPDFObjectHandle::newNull();
            if (kid.isSameObjectAs(widget) || (kidAP.isIndirect() && kidAP.isSameObjectAs(ap))) position = i;
        }
        if (position < 0) fail("Unmatched export option");
    }
    if (position >= options.getArrayNItems() || !options.getArrayItem(position).isString()) fail("Invalid export option");
    return pdfRadioString(options.getArrayItem(position).getUTF8Value());
}

void examineGroup(std::vector<json*>& entries) {
    std::map<std::string, int> optionCount;
    for (json* e : entries) ++optionCount[(*e)["option"].get<std::string>()];
    std::optional<std::string> selected;
    for (json* e : entries) {
        json& entry = *e;
        const std::string option = entry["option"];
        int flags = entry["flags"];
        if (entry["implicit"] == true && entry.contains("groupValue") && entry["groupValue"] == option) {
            if (optionCount[option] >= 2 && !(flags & kRadiosInUnison)) fail("Ambiguous radio selection");
            entry["on"] = true;
        }
        if (entry["on"] == true) {
            if (selected && (*selected != option || !(flags & kRadiosInUnison))) fail("Conflicting radio selection");
            if (entry.contains("groupValue") && entry["groupValue"] != option) fail("Conflicting radio selection");
            selected = option;
        }
        entry.erase("implicit");
    }
    for (json* e : entries) {
        if (!e->contains("groupValue")) continue;
        if ((*e)["groupValue"] != selected.value_or("Off")) fail("Invalid radio value");
        e->erase("groupValue");
    }
}

// Typed members of a request entry; anything else refuses the request.
const json& need(const json& entry, const char* key, bool (json::*kind)() const noexcept) {
    auto it = entry.find(key);
    if (it == entry.end() || !((*it).*kind)()) fail("Invalid radio request");
    return *it;
}

std::optional<std::string> optionalString(const json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return std::nullopt;
    if (!it->is_string()) fail("Invalid radio request");
    return it->get<std::string>();
}

struct Widget {
    QPDFObjectHandle annotation;
    QPDFObjectHandle annots;
    int index = 0;
    const json* entry = nullptr;
    bool used = false;
};

bool rectMatches(const json& rect, const json& actual) {
    if (!rect.is_array() || rect.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        if (!rect[i].is_number() || !(std::fabs(rect[i].get<double>() - actual[i].get<double>()) < 0.01)) return false;
    }
    return true;
}

void renameState(QPDFObjectHandle target, const std::string& from, const std::string& to) {
    QPDFObjectHandle ap = target.getKey("/AP");
    if (!ap.isDictionary()) fail("Missing on appearance");
    ap = ap.shallowCopy();
    for (const char* key : {"/N", "/R", "/D"}) {
        QPDFObjectHandle states = ap.getKey(key);
        if (!states.isDictionary() || !states.hasKey(from)) {
            if (std::string(key) == "/N") fail("Missing on appearance");
            continue;
        }
        QPDFObjectHandle copy = states.shallowCopy();
        QPDFObjectHandle stream = copy.getKey(from);
        copy.removeKey(from);
        copy.replaceKey(to, stream);
        ap.replaceKey(key, copy);
    }
    target.replaceKey("/AP", ap);
}

class GroupWriter {
public:
    explicit GroupWriter(std::map<QPDFObjGen, Widget>& widgets) : widgets_(widgets) {}

    void apply(QPDFObjectHandle group) {
        bool hasKids = group.getKey("/Kids").isArray();
        std::vector<QPDFObjectHandle> kids = hasKids ? group.getKey("/Kids").getArrayAsVector()
                                                     : std::vector<QPDFObjectHandle>{group};
        std::string groupName = pdfRadioString(QPDFFormFieldObjectHelper(group).getFullyQualifiedName());
        QPDFObjectHandle newKids = QPDFObjectHandle::newArray(), options = QPDFObjectHandle::newArray();
        std::string value = "/Off";
        for (QPDFObjectHandle kid : kids) {
            QPDFObjectHandle ap = kid.isDictionary() ? kid.getKey("/AP") : QPDFObjectHandle::newNull();
            auto found = ap.isIndirect() ? widgets_.find(ap.getObjGen()) : widgets_.end();
            if (found == widgets_.end() || found->second.used) fail("Detached radio kid");
            Widget& record = found->second;
            record.used = true;
            const json& entry = *record.entry;
            if (entry["group"] != groupName) fail("Radio group mismatch");
            QPDFObjectHandle target = hasKids ? record.annotation : group;
            std::string stage = "/" + entry["stageOption"].get<std::string>();
            std::string option = "/" + entry["option"].get<std::string>();
            if (stage != option) renameState(target, stage, option);
            bool on = entry.value("on", false);
            target.replaceKey("/AS", QPDFObjectHandle::newName(on ? option : "/Off"));
            if (on) {
                if (value != "/Off" && value != option) fail("Conflicting radio values");
                value = option;
            }
            if (auto text = optionalString(entry, "exportValue")) options.appendItem(QPDFObjectHandle::newUnicodeString(*text));
            long long flags = entry.contains("groupFlags") ? requestedGroupFlags(entry["groupFlags"]) : 0;
            if (hasKids) {
                target.replaceKey("/Parent", group);
                target.removeKey("/V");
                QPDFObjectHandle ff = target.getKey("/Ff");
                if (ff.isInteger() && ff.getIntValue() == flags) target.removeKey("/Ff");
                newKids.appendItem(target);
            } else {
                record.annots.setArrayItem(record.index, group);
            }
            if (!hasKids || newKids.getArrayNItems() <= 1) {
                group.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags));
                if (auto preset = optionalString(entry, "defaultOption")) {
                    group.replaceKey("/DV", QPDFObjectHandle::newName("/" + *preset));
                } else {
                    group.removeKey("/DV");
                }
            }
        }
        if (hasKids) group.replaceKey("/Kids", newKids);
        if (options.getArrayNItems() > 0) {
            if (options.getArrayNItems() != int(kids.size())) fail("Incomplete export values");
            group.replaceKey("/Opt", options);
        }
        group.replaceKey("/V", QPDFObjectHandle::newName(value));
    }

private:
    std::map<QPDFObjGen, Widget>& widgets_;
};

}  // namespace

std::string pdfRadioString(const std::string& bytes) {
    if (!core::unicode::isValidUTF8(bytes)) fail("Invalid radio string");
    return bytes;
}

QPDFObjectHandle radioStates(QPDFObjectHandle widget) {
    QPDFObjectHandle ap = widget.getKey("/AP");
    return ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle::newNull();
}

std::string radioOption(QPDFObjectHandle widget) {
    QPDFObjectHandle states = radioStates(widget);
    if (!states.isDictionary()) fail("Missing radio appearance");
    std::optional<std::string> option;
    for (const std::string& key : states.getKeys()) {
        if (key == "/Off") continue;
        if (option) fail("Ambiguous radio appearance");
        option = pdfRadioString(withoutSlash(key));
    }
    if (!option) fail("Missing radio option");
    return *option;
}

json radioInfo(QPDF& pdf) {
    json result = json::array();
    std::vector<std::string> groupOrder;
    std::map<std::string, std::vector<size_t>> groups;
    for (const PageWidget& pw : radioWidgets(pdf)) {
        QPDFObjectHandle widget = pw.widget;
        QPDFFormFieldObjectHelper field(widget);
        std::string option = radioOption(widget);
        QPDFObjectHandle as = widget.getKey("/AS");
        bool on = as.isNameAndEquals("/" + option);
        if (widget.hasKey("/AS") && !on && !as.isNameAndEquals("/Off")) fail("Unknown radio state");
        json entry = {{"group", pdfRadioString(field.getFullyQualifiedName())},
                      {"option", option},
                      {"page", pw.page},
                      {"rect", rectangle(widget)},
                      {"on", on},
                      {"flags", field.getFlags()},
                      {"groupFlags", groupFlags(widget)},
                      {"implicit", !widget.hasKey("/AS")}};
        QPDFObjectHandle value = field.getValue();
        if (value.isName()) entry["groupValue"] = pdfRadioString(withoutSlash(value.getName()));
        QPDFObjectHandle preset = field.getDefaultValue();
        if (preset.isName()) entry["defaultOption"] = pdfRadioString(withoutSlash(preset.getName()));
        QPDFObjectHandle options = field.getInheritableFieldValue("/Opt");
        if (options.isArray()) entry["exportValue"] = exportValue(widget, options);
        std::string group = entry["group"];
        if (!groups.count(group)) groupOrder.push_back(group);
        groups[group].push_back(result.size());
        result.push_back(std::move(entry));
    }
    for (const std::string& group : groupOrder) {
        std::vector<json*> entries;
        for (size_t i : groups[group]) entries.push_back(&result[i]);
        examineGroup(entries);
    }
    return result;
}

void writeRadios(QPDF& pdf, const json& request) {
    std::map<std::string, std::vector<size_t>> byGroup;
    for (size_t i = 0; i < request.size(); ++i) {
        const json& entry = request[i];
        if (!entry.is_object()) fail("Invalid radio request");
        need(entry, "group", &json::is_string);
        need(entry, "page", &json::is_number);
        need(entry, "stageOption", &json::is_string);
        need(entry, "option", &json::is_string);
        if (entry.contains("on") && !entry["on"].is_boolean()) fail("Invalid radio request");
        if (entry.contains("groupFlags")) requestedGroupFlags(entry["groupFlags"]);
        optionalString(entry, "exportValue");
        optionalString(entry, "defaultOption");
        byGroup[entry["group"].get<std::string>()].push_back(i);
    }
    std::vector<bool> matched(request.size(), false);
    std::map<QPDFObjGen, Widget> widgets;
    for (const PageWidget& pw : radioWidgets(pdf)) {
        QPDFObjectHandle widget = pw.widget;
        auto group = byGroup.find(QPDFFormFieldObjectHelper(widget).getFullyQualifiedName());
        if (group == byGroup.end()) fail("Missing radio group");
        json rect = rectangle(widget);
        std::string option = radioOption(widget);
        std::optional<size_t> match;
        for (size_t i : group->second) {
            const json& entry = request[i];
            if (matched[i] || std::floor(entry["page"].get<double>()) != pw.page || entry["stageOption"] != option) continue;
            auto requested = entry.find("rect");
            if (requested == entry.end() || !rectMatches(*requested, rect)) continue;
            match = i;
            break;
        }
        QPDFObjectHandle ap = widget.getKey("/AP");
        if (!match || !ap.isIndirect() || widgets.count(ap.getObjGen())) fail("Unmatched radio page widget");
        matched[*match] = true;
        widgets[ap.getObjGen()] = Widget{widget, pw.annots, pw.index, &request[*match]};
    }
    for (bool m : matched) {
        if (!m) fail("Missing radio widget");
    }

    GroupWriter writer(widgets);
    QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
    std::vector<QPDFObjectHandle> stack;
    if (fields.isArray()) {
        std::vector<QPDFObjectHandle> top = fields.getArrayAsVector();
        stack.assign(top.rbegin(), top.rend());  // the first field is taken first
    }
    std::set<QPDFObjGen> visited;
    while (!stack.empty()) {
        QPDFObjectHandle field = stack.back();
        stack.pop_back();
        if (!field.isIndirect() || !visited.insert(field.getObjGen()).second) fail("Invalid field tree");
        if (!field.isDictionary()) continue;
        if (byGroup.count(QPDFFormFieldObjectHelper(field).getFullyQualifiedName())) {
            writer.apply(field);
            continue;
        }
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (!kids.isArray()) continue;
        std::vector<QPDFObjectHandle> children = kids.getArrayAsVector();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            QPDFObjectHandle kid = *it;
            bool widget = kid.isDictionary() && kid.getKey("/Subtype").isNameAndEquals("/Widget");
            if (!widget || kid.hasKey("/T")) stack.push_back(kid);
        }
    }
    for (const auto& [ignored, widget] : widgets) {
        if (!widget.used) fail("Incomplete radio group");
    }
}

int radioCommand(const CommandCall& call) {
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (!call.writes()) {
        std::string text = radioInfo(*pdf).dump();
        if (text.size() > kResultLimit) return kFailure;
        call.output = std::move(text);
        return kSuccess;
    }
    std::optional<json> request = readJSONRequest(call.input, kRequestCap);
    if (!request || !request->is_array()) return kFailure;
    writeRadios(*pdf, *request);
    writePDF(*pdf, call.outputPath());
    return kSuccess;
}

}  // namespace velvane::pdfpages
