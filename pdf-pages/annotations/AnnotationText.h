#pragma once
// Plain text of annotation rich text: the XHTML subset that viewers store in /RC, read with an
// event parser that refuses declarations, entities from outside and processing instructions.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velvane::pdfpages {

inline constexpr size_t kAnnotationTextLimit = 65'536;

// Raised when one text value, one rich-text stream or the run's text together is too large.
struct AnnotationTextTooLarge : std::runtime_error {
    AnnotationTextTooLarge() : std::runtime_error("Annotation text too large") {}
};

// Decodes rich-text bytes (UTF-8, or UTF-16 with a byte-order mark) and parses them; nullopt
// when the rich text is unreadable. Throws AnnotationTextTooLarge when the plain text is too long.
std::optional<std::string> plainTextFromRichText(std::string_view bytes);

// Strict UTF-16 (big-endian when bigEndian) to UTF-8; nullopt for an odd length or an unpaired
// surrogate.
std::optional<std::string> strictUTF8FromUTF16(std::string_view bytes, bool bigEndian);

}  // namespace velvane::pdfpages
