#pragma once
// The document formats a case, a restart and the search accept, by lower-cased extension.
#include <filesystem>
#include <set>
#include <string>

namespace velvane::core::documentformats {

const std::set<std::string>& imageExtensions();   // jpg, jpeg, png
const std::set<std::string>& textExtensions();    // plain and structured text
const std::set<std::string>& officeExtensions();  // docx, xlsx, pptx, odt
// "pdf", an image, a text or an Office extension.
bool isAccepted(const std::filesystem::path& file);
std::string lowercasedExtension(const std::filesystem::path& file);

}  // namespace velvane::core::documentformats
