#pragma once
// --annotation-index IN: the document's annotations in page order with plain text, authorship,
// position, visibility and reply threads, as one compact JSON document.
#include <string>

namespace velvane::pdfpages {

// Sets output to the JSON index on success; returns the exit status.
int annotationIndex(const std::string& path, std::string& output);

}  // namespace velvane::pdfpages
