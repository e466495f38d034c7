#pragma once
// Word tab, break and carriage-return elements inside runs, read as one control character of a
// unit's text and written back as elements again.
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

namespace velvane::core::WordBreaks {

// A main-namespace tab, br or cr whose parent is a main-namespace run.
bool isBreakElement(const xmlNode* node);
// U+0009, U+000D, U+000C (page), U+000B (column) or U+000A; none for other nodes.
std::optional<char> character(const xmlNode* node);
// "Word 換行或定位字元格式無效，未變更文件。" for a break element with children or an unknown br type.
void validateBreakElements(const std::vector<xmlNode*>& nodes);
xmlNode* textElement(xmlDoc* document, const std::string& text);
// Writes one distributed piece into one node; returns the nodes now carrying it, in order.
std::vector<xmlNode*> setText(const std::string& text, xmlNode* node);
bool containsBreakCharacters(const std::string& text);
size_t tabCount(const std::string& text);
// Control characters left inside text elements become tab and br elements of the same run.
void expandBreaks(const std::vector<xmlNode*>& nodes);

}  // namespace velvane::core::WordBreaks
