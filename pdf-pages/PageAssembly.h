#pragma once
// Plan mode: pages of one or more PDFs assembled by qpdf's job from a JSON plan, then the
// outline and the page labels written from the plan.
#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

namespace velvane::pdfpages {

// Rebuilds /Outlines from the plan's bookmarks (levels 1-6, all items open); "Invalid bookmark".
void replaceOutline(QPDF& pdf, const nlohmann::json& bookmarks);
// Writes /PageLabels from one element per page; the errors name the rule that failed.
void writePageLabels(QPDF& pdf, const nlohmann::json& labels);

}  // namespace velvane::pdfpages
