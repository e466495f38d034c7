#include "VelvaneCore/jobs/DocumentFormats.h"

#include <algorithm>

namespace velvane::core::documentformats {

const std::set<std::string>& imageExtensions() {
    static const std::set<std::string> set = {"jpg", "jpeg", "png"};
    return set;
}

const std::set<std::string>& textExtensions() {
    static const std::set<std::string> set = {"txt", "md",   "csv", "tsv",  "log", "dat",
                                              "json", "xml", "html", "htm", "yaml", "yml"};
    return set;
}

const std::set<std::string>& officeExtensions() {
    static const std::set<std::string> set = {"docx", "xlsx", "pptx", "odt"};
    return set;
}

std::string lowercasedExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

bool isAccepted(const std::filesystem::path& file) {
    const std::string extension = lowercasedExtension(file);
    return extension == "pdf" || imageExtensions().count(extension) || textExtensions().count(extension) ||
           officeExtensions().count(extension);
}

}  // namespace velvane::core::documentformats
