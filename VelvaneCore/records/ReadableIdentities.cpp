#include "VelvaneCore/records/ReadableIdentities.h"

#include "VelvaneCore/platform/Regex.h"

namespace velvane::core::ReadableIdentities {

const char* const codePattern =
    "[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]○(?:[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]"
    "(?:[1-9][0-9]*)?|[1-9][0-9]*)(?![A-Za-z0-9])";

bool containsCode(std::string_view text) {
    static const Regex code(codePattern);
    return code.search(text);
}

bool hasDamagedPseudonym(std::string_view text, const std::vector<std::string>& tokens) {
    static const Regex leftover("[\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF]○");
    if (leftover.search(text)) return true;
    static const std::string circle = "○";
    for (const std::string& token : tokens) {
        if (!containsCode(token)) continue;
        for (const char* lookalike : {"O", "Ｏ", "◯", "〇"}) {
            std::string altered = token;
            for (size_t at = altered.find(circle); at != std::string::npos; at = altered.find(circle, at))
                altered.replace(at, circle.size(), lookalike), at += std::string_view(lookalike).size();
            if (text.find(altered) != std::string_view::npos) return true;
        }
    }
    return false;
}

}  // namespace velvane::core::ReadableIdentities
