#pragma once
// --markup-pdf IN [OUT]: review markup (notes, text markup, rectangles, ink, stamps, replies) and
// edits of the document's own annotations, validated whole before anything is written.
#include <nlohmann/json.hpp>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

int markupPDF(const CommandCall& call);

// The kind-specific rules and text rules of one item whose rect is w x h.
bool validateReviewMarkup(const nlohmann::json& item, double w, double h);

}  // namespace velvane::pdfpages
