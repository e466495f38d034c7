#pragma once
// Page-range text such as "1-3,5,8-10" read into zero-based page indices; full-width commas and
// tildes count as their plain forms. Shared by the tools, the command line and the analysis.
#include <cstdint>
#include <set>
#include <string_view>

namespace velvane::core::PDFPageOrganizer {

// Refuses the whole text on the first bad item; nothing partial is returned.
std::set<int64_t> parse(std::string_view text, int64_t pageCount);

}  // namespace velvane::core::PDFPageOrganizer
