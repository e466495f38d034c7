#pragma once
// Binds what a widget appearance draws by name (fonts selected with Tf, forms drawn with Do) into
// its own resources, so that it still draws once moved out of the form's context into the page.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <vector>

namespace velvane::pdfpages {

// Collects the names one content stream uses as fonts and forms, bounded in objects and size.
class LegacyAPFonts : public QPDFObjectHandle::ParserCallbacks {
public:
    ~LegacyAPFonts() override = default;
    void handleObject(QPDFObjectHandle object) override;
    void handleEOF() override {}
    void contentSize(size_t size) override;

    const std::set<std::string>& fontNames() const { return fontNames_; }
    const std::set<std::string>& formNames() const { return formNames_; }
    size_t objectCount() const { return objectCount_; }
    size_t size() const { return contentSize_; }

private:
    std::vector<QPDFObjectHandle> operands_;
    std::set<std::string> fontNames_;
    std::set<std::string> formNames_;
    size_t objectCount_ = 0;
    size_t contentSize_ = 0;
};

// Changes appearance's /Resources in place (the caller passes a fresh copy); nothing else that
// existed before is modified. Throws std::runtime_error on cycles and excessive content.
void bindLegacyAPFonts(QPDF& pdf, QPDFObjectHandle appearance, QPDFObjectHandle pageResources);

}  // namespace velvane::pdfpages
