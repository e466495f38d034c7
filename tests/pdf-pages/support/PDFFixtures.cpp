#include "tests/pdf-pages/support/PDFFixtures.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>
#include <sstream>

#include "VelvaneCore/platform/ChildProcess.h"
#include "pdf-pages/MemoryPDF.h"

namespace velvane::testsupport {

FixtureDocument::FixtureDocument() { pdf_.emptyPDF(); }

QPDFObjectHandle FixtureDocument::addPage(double width, double height, const std::string& content,
                                          const std::string& resources) {
    QPDFObjectHandle page = pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Resources", QPDFObjectHandle::parse(&pdf_, resources));
    page.replaceKey("/Contents", pdf_.newStream(content));
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(page), false);
    return pdf_.getAllPages().back();
}

QPDFObjectHandle FixtureDocument::indirect(const std::string& objectText) {
    return pdf_.makeIndirectObject(QPDFObjectHandle::parse(&pdf_, objectText));
}

QPDFObjectHandle FixtureDocument::form(const std::string& content, double width, double height,
                                       const std::string& resources) {
    QPDFObjectHandle stream = pdf_.newStream(content);
    QPDFObjectHandle dictionary = stream.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dictionary.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    if (!resources.empty()) dictionary.replaceKey("/Resources", QPDFObjectHandle::parse(&pdf_, resources));
    return stream;
}

QPDFObjectHandle FixtureDocument::addAnnotation(QPDFObjectHandle page, const std::string& dictionaryText) {
    QPDFObjectHandle annotation = indirect(dictionaryText);
    annotation.replaceKey("/P", page);
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(annotation);
    return annotation;
}

QPDFObjectHandle FixtureDocument::acroForm() {
    QPDFObjectHandle root = pdf_.getRoot();
    if (!root.getKey("/AcroForm").isDictionary()) root.replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
    return root.getKey("/AcroForm");
}

void FixtureDocument::addField(QPDFObjectHandle field) { acroForm().getKey("/Fields").appendItem(field); }

QPDFObjectHandle FixtureDocument::addRadioGroup(QPDFObjectHandle page, const std::vector<int>& kidFlags,
                                               QPDFObjectHandle onAppearance, const std::string& rect) {
    QPDFObjectHandle group = indirect("<< /FT /Btn /Ff 49152 /T (radio) /V /On /Kids [] >>");
    for (int flags : kidFlags) {
        QPDFObjectHandle kid = addAnnotation(page, "<< /Type /Annot /Subtype /Widget /F " + std::to_string(flags) +
                                                       " /Rect " + rect + " /AS /On /AP << /N << /On " +
                                                       ref(onAppearance) + " >> >> >>");
        kid.replaceKey("/Parent", group);
        group.getKey("/Kids").appendItem(kid);
    }
    addField(group);
    return group;
}

void FixtureDocument::write(const std::filesystem::path& path) {
    QPDFWriter writer(pdf_, path.c_str());
    writer.write();
}

std::string FixtureDocument::bytes() {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string FixtureDocument::qdfBytes() {
    QPDFWriter writer(pdf_);
    writer.setOutputMemory();
    writer.setQDFMode(true);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string ref(QPDFObjectHandle object) { return object.unparse(); }

std::string picturePDF(double width, double height, double r, double g, double b, int pages) {
    return velvane::pdfpages::drawOnePagePDF(
        width, height,
        [&](cairo_t* cr) {
            for (int i = 0; i < pages; ++i) {
                if (i > 0) cairo_show_page(cr);
                cairo_set_source_rgb(cr, r, g, b);
                cairo_paint(cr);
            }
        },
        "picture");
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool qpdfCheckPasses(const std::filesystem::path& path, const std::string& password) {
    core::ChildProcessOptions options;
    options.arguments = {"--check", path.string()};
    if (!password.empty()) options.arguments.push_back("--password=" + password);
    options.stdinText = "";
    auto result = core::ChildProcess::run("/usr/bin/qpdf", options, std::chrono::seconds(60));
    return result.exited && result.exitStatus == 0;
}

}  // namespace velvane::testsupport
