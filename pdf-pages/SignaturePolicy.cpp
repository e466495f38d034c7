#include "pdf-pages/SignaturePolicy.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

namespace {

bool isSignedSignature(QPDFFormFieldObjectHelper field) {
    return field.getFieldType() == "/Sig" && !field.getValue().isNull();
}

}  // namespace

bool allowsUnsignedPDFRewrite(QPDF& pdf) {
    QPDFObjectHandle root = pdf.getRoot();
    if (root.hasKey("/Perms")) return false;
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    if (acroForm.isDictionary()) {
        if (acroForm.hasKey("/XFA")) return false;
        QPDFObjectHandle flags = acroForm.getKey("/SigFlags");
        if (flags.isInteger() && (flags.getIntValue() & 2) != 0) return false;
    }
    QPDFAcroFormDocumentHelper forms(pdf);
    for (QPDFFormFieldObjectHelper& field : forms.getFormFields())
        if (isSignedSignature(field)) return false;
    for (QPDFObjectHandle widget : pageWidgets(pdf))
        if (isSignedSignature(QPDFFormFieldObjectHelper(widget))) return false;
    return true;
}

}  // namespace velvane::pdfpages
