#include "pdf-pages/ChoiceLists.h"

#include <pango/pangocairo.h>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include "pdf-pages/Commands.h"
#include "pdf-pages/MemoryPDF.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kMaxPrinted = 33'554'432;
constexpr double kMaxSide = 14'400;
constexpr double kDefaultFontSize = 12;
const char* const kListFont = "Noto Sans CJK TC";

// A member of a request object without inserting: null when absent.
const nlohmann::json& memberOf(const nlohmann::json& object, const char* key) {
    static const nlohmann::json absent;
    auto it = object.find(key);
    return it == object.end() ? absent : *it;
}


struct Options {
    std::vector<QPDFObjectHandle> exportObjects;
    nlohmann::json labels = nlohmann::json::array();
    nlohmann::json exports = nlohmann::json::array();
};

Options optionsOf(QPDFFormFieldObjectHelper& field) {
    QPDFObjectHandle opt = field.getInheritableFieldValue("/Opt");
    if (!opt.isArray()) throw std::runtime_error("Missing choices");
    Options options;
    for (QPDFObjectHandle entry : opt.aitems()) {
        QPDFObjectHandle exportObject = entry, labelObject = entry;
        if (entry.isArray() && entry.getArrayNItems() == 2) {
            exportObject = entry.getArrayItem(0);
            labelObject = entry.getArrayItem(1);
        }
        if (!exportObject.isString() || !labelObject.isString()) throw std::runtime_error("Invalid option");
        options.exportObjects.push_back(exportObject);
        options.exports.push_back(exportObject.getUTF8Value());
        options.labels.push_back(labelObject.getUTF8Value());
    }
    return options;
}

std::vector<std::string> valuesOf(QPDFObjectHandle v) {
    std::vector<std::string> values;
    if (v.isArray()) {
        for (QPDFObjectHandle item : v.aitems()) {
            if (!item.isString()) throw std::runtime_error("Invalid value");
            values.push_back(item.getUTF8Value());
        }
    } else if (v.isString()) {
        if (!v.getUTF8Value().empty()) values.push_back(v.getUTF8Value());
    } else if (!v.isNull()) {
        throw std::runtime_error("Invalid value");
    }
    return values;
}

// Font size of the default appearance: the last "Tf" size from 1 to 256, else 12.
double fontSizeOf(const std::string& appearance) {
    std::istringstream tokens(appearance);
    std::string previous, token;
    double size = kDefaultFontSize;
    while (tokens >> token) {
        if (token == "Tf") {
            double value = 0;
            auto begin = previous.data(), end = previous.data() + previous.size();
            if (std::from_chars(begin, end, value, std::chars_format::fixed).ec != std::errc()) value = 0;
            if (value >= 1 && value <= 256) size = value;
        }
        previous = token;
    }
    return size;
}

// The list box as viewers show it: white, one row per option from /TI, selected rows blue.
std::string drawListBox(double width, double height, double fontSize, size_t first, const nlohmann::json& labels,
                        const std::set<int64_t>& selected) {
    return drawOnePagePDF(
        width, height,
        [&](cairo_t* cr) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, 0, 0, width, height);
            cairo_fill(cr);
            PangoLayout* layout = pango_cairo_create_layout(cr);
            PangoFontDescription* font = pango_font_description_from_string(kListFont);
            pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
            pango_layout_set_font_description(layout, font);
            PangoFontMetrics* metrics = pango_context_get_metrics(pango_layout_get_context(layout), font, nullptr);
            double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
            double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
            double leading = pango_font_metrics_get_height(metrics) / double(PANGO_SCALE) - ascent - descent;
            pango_font_metrics_unref(metrics);
            double rowHeight = std::ceil(ascent + descent + leading) + 2;
            for (size_t k = 1;; ++k) {
                size_t index = first + k - 1;
                if (index >= labels.size()) break;
                double y = height - double(k) * rowHeight;  // row bottom, y-up
                if (y + rowHeight <= 0) break;
                bool isSelected = selected.count(int64_t(index)) > 0;
                if (isSelected) {
                    cairo_set_source_rgb(cr, 0.13, 0.32, 0.6);
                    cairo_rectangle(cr, 0, height - (y + rowHeight), width, rowHeight);
                    cairo_fill(cr);
                }
                const std::string& label = labels[index].get_ref<const std::string&>();
                pango_layout_set_text(layout, label.c_str(), int(label.size()));
                PangoRectangle logical;
                pango_layout_get_extents(layout, nullptr, &logical);
                double boxHeight = logical.height / double(PANGO_SCALE);
                double gray = isSelected ? 1 : 0;
                cairo_set_source_rgb(cr, gray, gray, gray);
                cairo_move_to(cr, 3, height - (y + 1) - boxHeight);
                pango_cairo_show_layout(cr, layout);
            }
            pango_font_description_free(font);
            g_object_unref(layout);
        },
        "Cannot create list appearance");
}

void drawListAppearance(QPDF& pdf, QPDFObjectHandle widget, QPDFFormFieldObjectHelper& field,
                        const nlohmann::json& member, const std::set<int64_t>& selected) {
    QPDFObjectHandle ap = widget.getKey("/AP");
    if (!ap.isDictionary()) ap = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isRectangle()) throw std::runtime_error("Invalid list bounds");
    QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    double width = std::fabs(r.urx - r.llx), height = std::fabs(r.ury - r.lly);
    if (!(width > 0) || !(height > 0) || width > kMaxSide || height > kMaxSide)
        throw std::runtime_error("Invalid list size");
    const nlohmann::json& labels = memberOf(member, "labels");
    size_t first = 0;
    QPDFObjectHandle top = field.getInheritableFieldValue("/TI");
    if (top.isInteger() && !labels.empty())
        first = size_t(std::clamp<long long>(top.getIntValue(), 0, (long long)labels.size() - 1));
    std::string bytes = drawListBox(width, height, fontSizeOf(field.getDefaultAppearance()), first, labels, selected);
    QPDFObjectHandle form = formFromPDFBytes(pdf, bytes, "list appearance", false);
    if (form.isNull()) throw std::runtime_error("Cannot create list appearance");
    ap.replaceKey("/N", form);
    widget.replaceKey("/AP", ap);
}

void applyMember(QPDF& pdf, QPDFObjectHandle dictionary, QPDFFormFieldObjectHelper& field, const Options& options,
                 const nlohmann::json& member) {
    const nlohmann::json& chosen = memberOf(member, "selected");
    if (!chosen.is_array()) throw std::runtime_error("Invalid selection");
    QPDFObjectHandle values = QPDFObjectHandle::newArray(), indices = QPDFObjectHandle::newArray();
    std::set<int64_t> selected;
    int64_t previous = -1;
    for (const nlohmann::json& item : chosen) {
        auto index = jsonInteger(item);
        if (!index || *index <= previous || uint64_t(*index) >= options.exportObjects.size())
            throw std::runtime_error("Invalid selection");
        values.appendItem(options.exportObjects[size_t(*index)]);
        indices.appendItem(QPDFObjectHandle::newInteger(*index));
        selected.insert(*index);
        previous = *index;
    }
    dictionary.replaceKey("/V", values);
    dictionary.replaceKey("/I", indices);
    if (dictionary.getKey("/Subtype").isNameAndEquals("/Widget")) {
        dictionary.replaceKey("/OstrellListAppearance", QPDFObjectHandle::newInteger(1));
        drawListAppearance(pdf, dictionary, field, member, selected);
    }
}

bool isList(QPDFFormFieldObjectHelper& field) {
    return field.isChoice() && (field.getFlags() & kMultiSelectFlag) != 0;
}

}  // namespace

nlohmann::json listState(QPDFFormFieldObjectHelper field, bool verify) {
    Options options = optionsOf(field);
    QPDFObjectHandle i = field.getInheritableFieldValue("/I");
    QPDFObjectHandle v = field.getValue();
    if (verify && (!v.isArray() || !i.isArray())) throw std::runtime_error("Missing selection arrays");
    std::vector<std::string> values = valuesOf(v);
    const size_t count = options.exportObjects.size();
    std::set<int64_t> selected;
    if (i.isNull()) {
        for (const std::string& value : values) {
            std::vector<size_t> matches;
            for (size_t k = 0; k < count; ++k)
                if (options.exports[k] == value) matches.push_back(k);
            if (matches.size() != 1 || !selected.insert(int64_t(matches[0])).second)
                throw std::runtime_error("Ambiguous selection");
        }
    } else {
        if (!i.isArray()) throw std::runtime_error("Invalid indices");
        std::vector<std::string> expected;
        for (QPDFObjectHandle item : i.aitems()) {
            if (!item.isInteger()) throw std::runtime_error("Invalid index");
            long long index = item.getIntValue();
            if (index < 0 || uint64_t(index) >= count || !selected.insert(index).second)
                throw std::runtime_error("Invalid index");
            expected.push_back(options.exports[size_t(index)]);
        }
        if ((verify || !values.empty()) && values != expected) throw std::runtime_error("Selection mismatch");
    }
    nlohmann::json state = nlohmann::json::object();
    state["labels"] = options.labels;
    state["exports"] = options.exports;
    state["selected"] = nlohmann::json(std::vector<int64_t>(selected.begin(), selected.end()));
    return state;
}

nlohmann::json multipleChoices(QPDF& pdf, const std::optional<nlohmann::json>& request, bool verify) {
    nlohmann::json result = nlohmann::json::object();
    std::vector<QPDFObjectHandle> visits;
    QPDFAcroFormDocumentHelper forms(pdf);
    for (QPDFFormFieldObjectHelper& field : forms.getFormFields()) visits.push_back(field.getObjectHandle());
    for (QPDFObjectHandle widget : pageWidgets(pdf)) visits.push_back(widget);
    for (QPDFObjectHandle dictionary : visits) {
        QPDFFormFieldObjectHelper field(dictionary);
        if (!isList(field)) continue;
        std::string name = field.getFullyQualifiedName();
        if (name.empty()) throw std::runtime_error("Unnamed list");
        Options options = optionsOf(field);
        nlohmann::json entry;
        if (!request) {
            entry = listState(field, verify);
        } else {
            auto member = request->find(name);
            if (member == request->end() || !member->is_object() || memberOf(*member, "exports") != options.exports ||
                memberOf(*member, "labels") != options.labels)
                throw std::runtime_error("Options changed");
            applyMember(pdf, dictionary, field, options, *member);
            entry = *member;
        }
        if (auto existing = result.find(name); existing != result.end() && *existing != entry)
            throw std::runtime_error("Conflicting widgets");
        result[name] = entry;
    }
    if (request && result != *request) throw std::runtime_error("Missing field");
    return result;
}

int listCommand(const CommandCall& call) {
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (!call.writes()) {
        std::string text = multipleChoices(*pdf, std::nullopt, false).dump();
        if (text.size() > kMaxPrinted) return kFailure;
        call.output = std::move(text);
        return kSuccess;
    }
    std::optional<nlohmann::json> request = readJSONRequest(call.input, kRequestCap);
    if (!request || !request->is_object()) return kFailure;
    multipleChoices(*pdf, request, false);
    QPDFObjectHandle acroForm = pdf->getRoot().getKey("/AcroForm");
    if (acroForm.isDictionary()) acroForm.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    writePDF(*pdf, call.outputPath());
    std::unique_ptr<QPDF> written = openPDF(call.outputPath());
    return multipleChoices(*written, std::nullopt, true) == *request ? kSuccess : kFailure;
}

}  // namespace velvane::pdfpages
