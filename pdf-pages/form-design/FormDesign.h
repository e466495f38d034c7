#pragma once
// What both design commands share: the protection check, the register of used field names, the
// table of fields the designer may edit, containers made on demand, and the visibility rule.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

struct DesignField {
    QPDFObjectHandle field;
    QPDFObjectHandle widget;
    int page = 0;
    bool outsideFieldTree = false;
    std::string onState;                   // check boxes: "/Name"
    std::optional<nlohmann::json> dropdown;  // {"value", "dropdown": {"options", "allowCustom"}}
};

struct DesignInventory {
    std::set<std::string> names;                  // the name register
    std::map<std::string, DesignField> fields;  // designable, by full name
};

// --design-text-form and --design-radio-form, both forms.
int textDesignCommand(const CommandCall& call);

// Opens nothing: checks the open document, builds the register and the table. Throws "Protected
// form", "Signature field", "Signature widget" or "Invalid radio string".
DesignInventory designInventory(QPDF& pdf);
nlohmann::json textDesignInventory(const DesignInventory& inventory);

bool validDesignOption(const nlohmann::json& text);
// The entry under key, made (empty array or dictionary) when absent; "Invalid form container"
// when it is of the other kind.
QPDFObjectHandle ensureDesignKey(QPDFObjectHandle container, const std::string& key, bool array);
// Hides (/F | 0x22) or shows (/F & ~0x23) the widget when it is not already so.
void applyDesignVisibility(QPDFObjectHandle widget, bool hidden);
bool designWidgetHidden(QPDFObjectHandle widget);
// True when no register entry is the name or begins with the name and a dot.
bool designNameFree(const std::set<std::string>& names, const std::string& name);

// A broken rule of a design request: the writer ends with status 1 and writes nothing.
struct DesignRuleBroken {};
inline void requireDesign(bool condition) {
    if (!condition) throw DesignRuleBroken();
}
// A 20 x 20 form XObject drawing content: the appearances of new check boxes and radio options.
QPDFObjectHandle designAppearanceStream(QPDF& pdf, const std::string& content);

// The writing forms.
int writeTextDesign(QPDF& pdf, DesignInventory& inventory, const CommandCall& call);
int designRadios(QPDF& pdf, std::set<std::string> names, const CommandCall& call);

}  // namespace velvane::pdfpages
