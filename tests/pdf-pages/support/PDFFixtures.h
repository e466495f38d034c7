#pragma once
// Small PDFs made in the test with qpdf: pages, annotations, form fields and appearance forms,
// written to a file or kept as bytes. Objects are given as PDF text; "N G R" references to
// objects made earlier resolve.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <string>
#include <vector>

namespace velvane::testsupport {

class FixtureDocument {
public:
    FixtureDocument();
    QPDF& pdf() { return pdf_; }

    // A page of the given size drawing content (with resources given as dictionary text).
    QPDFObjectHandle addPage(double width = 200, double height = 200, const std::string& content = "",
                             const std::string& resources = "<< >>");
    // Any object, made indirect.
    QPDFObjectHandle indirect(const std::string& objectText);
    // A form XObject of the given size.
    QPDFObjectHandle form(const std::string& content, double width, double height,
                          const std::string& resources = "");
    // An indirect annotation appended to the page's /Annots, with /P set.
    QPDFObjectHandle addAnnotation(QPDFObjectHandle page, const std::string& dictionaryText);
    // A field appended to /AcroForm /Fields (made on first use).
    void addField(QPDFObjectHandle field);
    // A radio group field "radio" with one kid widget per annotation flag value, all in state
    // /On drawn by onAppearance, at rect (PDF array text).
    QPDFObjectHandle addRadioGroup(QPDFObjectHandle page, const std::vector<int>& kidFlags,
                                   QPDFObjectHandle onAppearance, const std::string& rect);
    QPDFObjectHandle acroForm();

    void write(const std::filesystem::path& path);
    std::string bytes();
    // The document in qpdf's QDF form, uncompressed: text that mutations can edit.
    std::string qdfBytes();

private:
    QPDF pdf_;
};

// Reference text of an indirect object ("N G R").
std::string ref(QPDFObjectHandle object);
// A one-page picture PDF of the given size filled with one colour (Cairo).
std::string picturePDF(double width, double height, double r, double g, double b, int pages = 1);
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// qpdf --check on the file; true when it finds no errors.
bool qpdfCheckPasses(const std::filesystem::path& path, const std::string& password = "");

}  // namespace velvane::testsupport
