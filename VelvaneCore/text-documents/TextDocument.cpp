#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core::TextDocuments {

const std::set<std::string>& supportedExtensions() {
    static const std::set<std::string> extensions{"txt",  "md",  "csv", "tsv",  "log",  "dat",  "json", "xml",
                                                  "html", "htm", "yaml", "yml", "docx", "xlsx", "pptx", "odt"};
    return extensions;
}

}  // namespace velvane::core::TextDocuments
