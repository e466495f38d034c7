#pragma once
// Fixed rules for field labels and values of personal data: what a label is, which kind it
// announces, whether a value can be of a kind, and how values are cleaned and normalised.
#include <optional>
#include <string>
#include <string_view>

#include "VelvaneCore/foundation/PIIKind.h"

namespace velvane::core {

namespace piikind {
// The kind a field label announces ("電話：", "E-Mail"), or none.
std::optional<PIIKind> fromAlias(std::string_view label);
}  // namespace piikind

struct EntitySemantics {
    static bool isFieldLabel(std::string_view text);
    static bool isLabel(std::string_view text) { return isFieldLabel(text); }
    static bool hasOrganizationSuffix(std::string_view text);
    // Any character other than space, tab, line feed and the ideographs U+3400 to U+9FFF.
    static bool hasNonHanCharacter(std::string_view text);
    static bool isPlausible(std::string_view value, PIIKind kind);
    // Insignificant blanks removed from addresses and birth dates; other kinds unchanged.
    static std::string normalized(std::string_view value, PIIKind kind);
    // The value without a leading field label of its kind, when what remains is plausible.
    static std::string strippingLabel(std::string_view text, PIIKind kind);
};
}  // namespace velvane::core
