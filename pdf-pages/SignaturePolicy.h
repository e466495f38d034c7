#pragma once
#include <qpdf/QPDF.hh>

namespace velvane::pdfpages {

// True when the document may be rewritten without destroying a signature or a document-level
// permission (/Perms, XFA, append-only, a signed signature field anywhere). Changes nothing.
bool allowsUnsignedPDFRewrite(QPDF& pdf);

}  // namespace velvane::pdfpages
