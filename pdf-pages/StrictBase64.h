#pragma once
// Base64 of the standard alphabet as callers write it: padded to a multiple of four, no white
// space or line breaks, no bits left over in the last group. Anything else is refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velvane::pdfpages {

// nullopt when the text is not strict Base64 or decodes to more than maxBytes.
std::optional<std::string> decodeStrictBase64(std::string_view text, size_t maxBytes);
std::string encodeBase64(std::string_view bytes);

}  // namespace velvane::pdfpages
