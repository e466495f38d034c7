#include "VelvaneCore/forms/PDFFormSession.h"

#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/text-documents/TextGeometry.h"

namespace velvane::core::PDFFormSession {

namespace {

constexpr int hiddenFlag = 2;
constexpr long long multipleSelection = 0x200000;
constexpr long long passwordField = 0x2000;

long long fieldFlags(QPDFObjectHandle widget) {
    QPDFObjectHandle flags = QPDFFormFieldObjectHelper(widget).getInheritableFieldValue("/Ff");
    return flags.isInteger() ? flags.getIntValue() : 0;
}

std::string fieldType(QPDFObjectHandle widget) { return QPDFFormFieldObjectHelper(widget).getFieldType(); }

std::optional<std::string> textOf(QPDFObjectHandle value) {
    if (value.isString()) return value.getUTF8Value();
    if (value.isName()) return value.getName().substr(1);
    return std::nullopt;
}

// Display texts and export values of the options ("/Opt": a string, or [export, display]).
void readOptions(QPDFObjectHandle widget, std::vector<std::string>& display, std::vector<std::string>& exports) {
    QPDFObjectHandle options = QPDFFormFieldObjectHelper(widget).getInheritableFieldValue("/Opt");
    if (!options.isArray()) return;
    bool anyExport = false;
    for (QPDFObjectHandle option : options.aitems()) {
        if (option.isArray() && option.getArrayNItems() >= 2) {
            exports.push_back(textOf(option.getArrayItem(0)).value_or(""));
            display.push_back(textOf(option.getArrayItem(1)).value_or(""));
            anyExport = true;
        } else {
            const std::string text = textOf(option).value_or("");
            exports.push_back(text);
            display.push_back(text);
        }
    }
    if (!anyExport) exports.clear();
}

std::optional<std::string> choiceValue(QPDFObjectHandle widget) {
    QPDFObjectHandle value = QPDFFormFieldObjectHelper(widget).getInheritableFieldValue("/V");
    if (auto text = textOf(value)) return text;
    if (value.isArray() && value.getArrayNItems() > 0) return textOf(value.getArrayItem(0));
    return std::nullopt;
}

Rect widgetRect(QPDFObjectHandle widget, const PDFPage& page) {
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isRectangle()) return Rect{};
    const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    const Rect own{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::abs(r.urx - r.llx), std::abs(r.ury - r.lly)};
    return TextGeometry::normalized(own, page);
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

std::string lastComponent(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::optional<PIIKind> fallbackKind(const std::string& value) {
    if (EntitySemantics::isPlausible(value, PIIKind::email)) return PIIKind::email;
    if (EntitySemantics::isPlausible(value, PIIKind::nationalID)) return PIIKind::nationalID;
    return std::nullopt;
}

struct PageScan {
    int64_t pageIndex;
    const std::vector<TextRegion>& regions;
    const std::vector<Mask>& masks;
    const std::set<PIIKind>& kinds;
    std::vector<Mask> found;
    std::vector<AnalysisIssue> issues;

    void addIssue(const std::string& text, const Rect& bounds, const std::string& reason) {
        TextRegion region;
        region.id = "form-" + std::to_string(pageIndex) + "-" + std::to_string(issues.size());
        region.page = pageIndex;
        region.text = text;
        region.bounds = bounds;
        region.confidence = 1.0f;
        AnalysisIssue issue = AnalysisIssue::fromRegion(std::nullopt, region, reason);
        issue.bounds = geometry::isValidRect(bounds) ? bounds : Rect{0, 0, 1, 1};
        issues.push_back(std::move(issue));
    }

    Mask maskOf(const Rect& bounds, PIIKind kind, std::string reason, std::string original, std::string context) const {
        Mask mask;
        mask.id = UUID::random();
        mask.page = pageIndex;
        mask.bounds = bounds;
        mask.kind = kind;
        mask.reason = std::move(reason);
        mask.enabled = true;
        mask.padding = 1.0;
        mask.originalText = std::move(original);
        mask.context = std::move(context);
        return mask;
    }

    void scanList(QPDFObjectHandle widget, const Rect& rect, const std::string& name) {
        const std::optional<PIIKind> named = piikind::fromAlias(name);
        std::vector<std::string> display, exports;
        readOptions(widget, display, exports);
        for (const std::string& option : display) {
            const std::optional<PIIKind> kind = named ? named : fallbackKind(option);
            if (!kind || !kinds.count(*kind) || !EntitySemantics::isPlausible(option, *kind)) continue;
            if (!geometry::isValidRect(rect)) break;
            found.push_back(maskOf(rect, *kind, "複選清單含個資", option, name));
            return;
        }
        addIssue("複選清單", rect, "請核對清單內可見的選項，包含未勾選的項目。");
    }

    void scanValue(QPDFObjectHandle widget, const Rect& rect, const std::string& name, bool choice) {
        std::optional<std::string> raw =
            choice ? displayValue(widget) : textOf(QPDFFormFieldObjectHelper(widget).getInheritableFieldValue("/V"));
        const std::string value = unicode::trimmed(raw.value_or(""));
        if (value.empty()) return;
        if (!choice && (fieldFlags(widget) & passwordField)) {
            addIssue("密碼欄位", rect, "此欄位包含密碼，請檢查遮蔽範圍。");
            return;
        }
        const std::string field = lastComponent(name);
        const std::optional<PIIKind> kind = field.empty() ? fallbackKind(value)
                                            : piikind::fromAlias(field) ? piikind::fromAlias(field)
                                                                         : fallbackKind(value);
        if (kind && geometry::isValidRect(rect) && EntitySemantics::isPlausible(value, *kind)) {
            if (!kinds.count(*kind)) return;
            for (const Mask& mask : masks)
                if (mask.originalText == value && mask.kind == kind && inside(mask.bounds, rect)) return;
            Mask mask = maskOf(rect, *kind, "表單欄位：" + piikind::displayName(*kind), value, field);
            if (*kind == PIIKind::name) mask.replacement = SpanMask::maskedName(value);
            found.push_back(std::move(mask));
            return;
        }
        for (const TextRegion& region : regions)
            if (region.text == value && inside(region.bounds, rect)) return;
        addIssue(value, rect, "表單內容需要核對，請確認欄位內是否仍有個資。");
    }
};

}  // namespace

bool isMultipleChoiceList(QPDFObjectHandle widget) {
    return fieldType(widget) == "/Ch" && (fieldFlags(widget) & multipleSelection) != 0;
}

std::optional<std::string> displayValue(QPDFObjectHandle widget) {
    const std::optional<std::string> value = choiceValue(widget);
    if (!value) return std::nullopt;
    std::vector<std::string> display, exports;
    readOptions(widget, display, exports);
    const std::vector<std::string>& keys = exports.empty() ? display : exports;
    QPDFObjectHandle selected = widget.getKey("/I");
    if (selected.isArray() && selected.getArrayNItems() > 0 && selected.getArrayItem(0).isInteger()) {
        const long long index = selected.getArrayItem(0).getIntValue();
        if (index >= 0 && size_t(index) < display.size() && size_t(index) < keys.size() && keys[size_t(index)] == *value)
            return display[size_t(index)];
    }
    for (size_t i = 0; i < exports.size() && i < display.size(); ++i)
        if (exports[i] == *value) return display[i];
    return value;
}

std::pair<std::vector<Mask>, std::vector<AnalysisIssue>> formFindings(const PDFPage& page, int64_t pageIndex,
                                                                     const std::vector<TextRegion>& regions,
                                                                     const std::vector<Mask>& masks,
                                                                     const std::set<PIIKind>& kinds) {
    PageScan scan{pageIndex, regions, masks, kinds, {}, {}};
    try {
        if (!page.hasPageObject()) return {};
        QPDFObjectHandle annotations = page.pageObject().getKey("/Annots");
        if (!annotations.isArray()) return {};
        for (QPDFObjectHandle widget : annotations.aitems()) {
            if (!widget.isDictionary() || !widget.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
            QPDFObjectHandle flags = widget.getKey("/F");
            if (flags.isInteger() && (flags.getIntValue() & hiddenFlag)) continue;
            const std::string type = fieldType(widget);
            if (type != "/Tx" && type != "/Ch") continue;
            const std::string name = QPDFFormFieldObjectHelper(widget).getFullyQualifiedName();
            const Rect rect = widgetRect(widget, page);
            if (isMultipleChoiceList(widget)) scan.scanList(widget, rect, name);
            else scan.scanValue(widget, rect, name, type == "/Ch");
        }
    } catch (const std::exception&) {
        // A damaged form is left to the page's other checks; what was found so far stands.
    }
    return {std::move(scan.found), std::move(scan.issues)};
}

}  // namespace velvane::core::PDFFormSession
