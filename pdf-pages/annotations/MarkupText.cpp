#include "pdf-pages/annotations/MarkupText.h"

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::pdfpages {

bool isMarkupText(const nlohmann::json& value, MarkupTextRule rule) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (!core::unicode::isValidUTF8(text)) return false;
    if (core::unicode::utf16Length(text) > int64_t(rule.maxUnits)) return false;
    for (char32_t c : core::unicode::toUTF32(text)) {
        bool lineBreak = c == 9 || c == 10 || c == 13;
        if (lineBreak ? !rule.lineBreaks : (c < 32 || (c >= 127 && c <= 159))) return false;
    }
    return rule.allowBlank || !core::unicode::trimmed(text).empty();
}

}  // namespace velvane::pdfpages
