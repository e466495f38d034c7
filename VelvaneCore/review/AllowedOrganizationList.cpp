#include "VelvaneCore/review/AllowedOrganizationList.h"

#include <vector>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::allowedorganizations {

namespace {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> pieces;
    std::u32string current;
    for (char32_t c : unicode::toUTF32(text)) {
        if (isLineBreak(c)) {
            pieces.push_back(unicode::fromUTF32(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    pieces.push_back(unicode::fromUTF32(current));
    return pieces;
}

}  // namespace

std::set<std::string> parse(std::string_view text) {
    std::set<std::string> names;
    for (const std::string& line : lines(text)) {
        // After the split only space separators and tabs remain of White_Space.
        std::string name = unicode::trimmed(line);
        if (name.empty()) continue;
        if (unicode::graphemeCount(name) > maximumLength) throw RedactError(limitMessage);
        names.insert(unicode::nfc(name));
        if (static_cast<int64_t>(names.size()) > maximumCount) throw RedactError(limitMessage);
    }
    return names;
}

std::string editorText(const std::set<std::string>& names) {
    std::set<std::string> ordered;  // UTF-8 byte order is code-point order
    for (const std::string& name : names) ordered.insert(unicode::nfc(name));
    std::string text;
    for (const std::string& name : ordered) {
        if (&name != &*ordered.begin()) text += '\n';
        text += name;
    }
    return text;
}

}  // namespace velvane::core::allowedorganizations
