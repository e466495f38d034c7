#include "OutputFixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "../pages/PDFFixtures.h"
#include "OutputTools.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;

namespace outputtest {

const std::vector<std::string>& maskedStrings() {
    static const std::vector<std::string> strings{"王小明", "A123456789", "0912-345-678", "wang.xm@example.com"};
    return strings;
}

const std::vector<std::string>& unmaskedWords() {
    static const std::vector<std::string> words{"Meeting", "Budget", "Harbour"};
    return words;
}

std::string leakFixturePDF() {
    std::string visible = pagetest::cairoTextPDF({{{72, 100, "Meeting notes for the Harbour project"},
                                                   {72, 140, "聯絡人 王小明"},
                                                   {72, 180, "ID A123456789"},
                                                   {72, 220, "Phone 0912-345-678"},
                                                   {72, 260, "Mail wang.xm@example.com"},
                                                   {72, 300, "Budget approved in March"}},
                                                  {{72, 100, "Budget review of the Harbour works"}}});
    QPDF q;
    q.processMemoryFile("fixture", visible.data(), visible.size());
    auto pages = q.getAllPages();
    auto page = pages.at(0);
    // Invisible text far below the visible lines.
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto resources = page.getKey("/Resources");
    if (!resources.hasKey("/Font")) resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/FHidden", font);
    page.addPageContents(QPDFObjectHandle::newStream(
                             &q, "q BT 3 Tr /FHidden 10 Tf 72 600 Td (A123456789 wang.xm@example.com 0912-345-678) Tj "
                                 "ET Q\n"),
                         false);
    auto annotation = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (A123456789) /T (wang.xm@example.com) >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
    auto info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("王小明 A123456789"));
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString("0912-345-678"));
    q.getTrailer().replaceKey("/Info", info);
    auto root = q.getRoot();
    auto xmp = QPDFObjectHandle::newStream(
        &q, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:creator>王小明 wang.xm@example.com</dc:creator></x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", xmp);
    auto outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    auto item = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("王小明的資料"));
    item.replaceKey("/Parent", outlines);
    item.replaceKey("/Dest", QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
    outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    root.replaceKey("/Outlines", outlines);
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::vector<Mask> masksOver(const std::filesystem::path& pdf, const std::vector<std::string>& strings) {
    std::vector<Mask> masks;
    PDFDocument document = PDFDocument::open(pdf);
    for (int index = 0; index < document.pageCount(); ++index) {
        PDFPageText text = PDFPageText::read(*document.page(index));
        for (const auto& s : strings) {
            for (size_t at = text.text.find(s); at != std::string::npos; at = text.text.find(s, at + 1)) {
                TextRange range{unicode::utf16OffsetOfByte(text.text, at), unicode::utf16Length(s)};
                auto bounds = text.normalizedBounds(range);
                if (!bounds) continue;
                Mask mask;
                mask.id = UUID::random();
                mask.page = index;
                mask.bounds = *bounds;
                mask.padding = 2;
                masks.push_back(mask);
            }
        }
    }
    return masks;
}

namespace {
std::vector<std::string> encodings(const std::string& utf8) {
    std::u16string units = unicode::toUTF16(utf8);
    std::string be, le;
    for (char16_t u : units) {
        be += char(u >> 8), be += char(u & 0xFF);
        le += char(u & 0xFF), le += char(u >> 8);
    }
    return {utf8, be, le};
}
}  // namespace

std::vector<std::string> leakedStrings(const std::filesystem::path& pdf, const std::vector<std::string>& strings) {
    velvane::testsupport::TemporaryFolder folder;
    auto decoded = folder / "decoded.pdf";
    runTool("qpdf", {"--qdf", "--object-streams=disable", "--decode-level=generalized", pdf.string(), decoded.string()});
    std::string raw = readBytes(pdf), plain = readBytes(decoded);
    std::vector<std::string> found;
    for (const auto& s : strings)
        for (const auto& form : encodings(s))
            if (raw.find(form) != std::string::npos || plain.find(form) != std::string::npos) {
                found.push_back(s);
                break;
            }
    return found;
}

std::string tesseractText(const std::filesystem::path& pdf, int page) {
    velvane::testsupport::TemporaryFolder folder;
    PDFDocument document = PDFDocument::open(pdf);
    auto image = PDFService::renderPageImage(*document.page(page), 180);
    writeBytes(folder / "page.png", ImageService::encode(image, ImageType::png));
    return runTool("tesseract", {(folder / "page.png").string(), "-", "-l", "chi_tra+eng"}).out;
}

}  // namespace outputtest
