#pragma once
// Appearances for markup annotations that carry none: we draw the seven plain shapes ourselves,
// from the annotation's own data (geometry, colours, opacity, border), as viewers show them.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velvane::pdfpages {

// A form XObject (indirect, owned by pdf) with BBox [0 0 w h] that draws the annotation relative
// to its /Rect; the null object when the subtype is not drawn here or its data is unusable.
QPDFObjectHandle missingAnnotationAppearance(QPDF& pdf, QPDFObjectHandle annotation);

}  // namespace velvane::pdfpages
