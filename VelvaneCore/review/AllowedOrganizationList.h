#pragma once
// The typed list of organisation names that stay readable in one document: how the editor's text
// becomes the set of names and how the set is shown again.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace velvane::core::allowedorganizations {

constexpr int64_t maximumCount = 1000;
constexpr int64_t maximumLength = 200;  // user-perceived characters
inline constexpr const char* limitMessage = "保留名單最多 1,000 項，每項完整名稱最多 200 字。";

// One name a line (any Unicode line break), trimmed of spaces and tabs, blank lines dropped,
// canonically equal names once (their NFC form). Throws RedactError(limitMessage) past the limits.
std::set<std::string> parse(std::string_view text);
// The names in code-point order of their NFC forms, one a line, no line feed after the last.
std::string editorText(const std::set<std::string>& names);

}  // namespace velvane::core::allowedorganizations
