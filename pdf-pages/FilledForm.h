#pragma once
#include <qpdf/QPDF.hh>

namespace velvane::pdfpages {

// Puts the page widgets in place of terminal fields that are exact copies of them (in /Fields
// and /CO). Throws "Invalid field tree" for a field tree that is not a tree of indirect objects.
void joinFilledWidgetAliases(QPDF& pdf);

}  // namespace velvane::pdfpages
