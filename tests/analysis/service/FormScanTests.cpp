// The privacy scan of a page's form fields, on a PDF whose widgets are written with qpdf.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "VelvaneCore/forms/PDFFormSession.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/text-documents/TextGeometry.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using core::PIIKind;
namespace fs = std::filesystem;

namespace {

// A one-page PDF (200 × 100 points, optionally turned) with the given widget dictionaries.
fs::path formPDF(const fs::path& folder, const std::vector<std::string>& widgets, int rotation = 0) {
    const fs::path blank = folder / "blank.pdf", filled = folder / "form.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(blank.c_str(), 200, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    QPDF pdf;
    pdf.processFile(blank.c_str());
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    QPDFObjectHandle annotations = QPDFObjectHandle::newArray();
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    for (const std::string& widget : widgets) {
        QPDFObjectHandle object = pdf.makeIndirectObject(QPDFObjectHandle::parse(widget));
        object.replaceKey("/P", page);
        annotations.appendItem(object);
        fields.appendItem(object);
    }
    page.replaceKey("/Annots", annotations);
    if (rotation) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
    pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< >>"));
    pdf.getRoot().getKey("/AcroForm").replaceKey("/Fields", fields);
    QPDFWriter writer(pdf, filled.c_str());
    writer.write();
    return filled;
}

// Text as a UTF-16 PDF string.
std::string utf16(const std::string& text) { return QPDFObjectHandle::newUnicodeString(text).unparse(); }

std::string textWidget(const std::string& name, const std::string& value, int flags = 0,
                       const std::string& rect = "[20 20 120 40]") {
    return "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + utf16(name) + " /V " + value + " /Ff " +
           std::to_string(flags) + " /Rect " + rect + " >>";
}


struct Scan {
    std::vector<core::Mask> masks;
    std::vector<core::AnalysisIssue> issues;
};

Scan scan(const fs::path& pdf, std::set<PIIKind> kinds, int64_t pageIndex = 0,
          const std::vector<core::TextRegion>& regions = {}, const std::vector<core::Mask>& masks = {}) {
    core::PDFDocument document = core::PDFDocument::open(pdf);
    auto [found, issues] = core::PDFFormSession::formFindings(*document.page(0), pageIndex, regions, masks, kinds);
    return Scan{found, issues};
}

TEST(FormScan, NamedFieldsGiveMasksWithMaskedNames) {
    testsupport::TemporaryFolder folder;
    struct Case {
        std::string value;
        std::string replacement;
    };
    for (const Case& c : std::vector<Case>{{"王小明", "王○○"}, {"歐陽小明", "歐陽○○"}, {"李四", "李○"}}) {
        const fs::path pdf = formPDF(folder.path(), {textWidget("form.applicant.姓名", utf16(c.value))});
        const Scan found = scan(pdf, {PIIKind::name});
        ASSERT_EQ(found.masks.size(), 1u) << c.value;
        const core::Mask& mask = found.masks[0];
        EXPECT_EQ(mask.replacement, c.replacement);
        EXPECT_EQ(mask.reason, "表單欄位：" + core::piikind::displayName(PIIKind::name));
        EXPECT_EQ(mask.originalText, c.value);
        EXPECT_EQ(mask.context, "姓名");
        EXPECT_EQ(mask.padding, 1.0);
        EXPECT_NEAR(mask.bounds.x, 0.1, 1e-9);
        EXPECT_NEAR(mask.bounds.y, 0.6, 1e-9);
        EXPECT_NEAR(mask.bounds.width, 0.5, 1e-9);
        EXPECT_NEAR(mask.bounds.height, 0.2, 1e-9);
        EXPECT_TRUE(found.issues.empty());
        EXPECT_TRUE(scan(pdf, {PIIKind::phone}).masks.empty());
        EXPECT_TRUE(scan(pdf, {PIIKind::phone}).issues.empty());
    }
}

TEST(FormScan, FieldsAPersonMustCheckBecomeIssuesNumberedOnThePage) {
    testsupport::TemporaryFolder folder;
    const fs::path pdf = formPDF(folder.path(), {
        textWidget("email", "(not an address)"),
        textWidget("secret", "(hunter2)", 0x2000),
        textWidget("emptysecret", "()", 0x2000),
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (choices) /Opt [(apple) (pear)] /Rect [0 0 50 50] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (hidden) /V (A123456789) /F 2 /Rect [0 0 50 50] >>",
    });
    const Scan found = scan(pdf, {PIIKind::email}, 3);
    EXPECT_TRUE(found.masks.empty());
    ASSERT_EQ(found.issues.size(), 3u);
    EXPECT_EQ(found.issues[0].text, "not an address");
    EXPECT_EQ(found.issues[0].reason, "表單內容需要核對，請確認欄位內是否仍有個資。");
    EXPECT_EQ(found.issues[1].text, "密碼欄位");
    EXPECT_EQ(found.issues[1].reason, "此欄位包含密碼，請檢查遮蔽範圍。");
    EXPECT_EQ(found.issues[2].text, "複選清單");
    EXPECT_EQ(found.issues[2].reason, "請核對清單內可見的選項，包含未勾選的項目。");
    for (const auto& issue : found.issues) {
        EXPECT_EQ(issue.page, 3);
        EXPECT_FALSE(issue.kind.has_value());
    }
}

TEST(FormScan, AListWithAnEmailAddressIsOneMaskAndKnownValuesAreNotRepeated) {
    testsupport::TemporaryFolder folder;
    const fs::path pdf = formPDF(folder.path(), {
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (contacts) /Opt [(a@example.com) (b@example.com)]"
        " /Rect [0 0 100 50] >>",
        textWidget("a.b.身分證", "(A123456789)"),
    });
    const Scan found = scan(pdf, {PIIKind::email, PIIKind::nationalID});
    ASSERT_EQ(found.masks.size(), 2u);
    EXPECT_EQ(found.masks[0].reason, "複選清單含個資");
    EXPECT_EQ(found.masks[0].originalText, "a@example.com");
    EXPECT_EQ(found.masks[0].context, "contacts");
    EXPECT_EQ(found.masks[1].kind, PIIKind::nationalID);

    // The same ID already masked inside the field: nothing new; without email the list only
    // asks to be checked.
    core::Mask known = found.masks[1];
    known.bounds = core::Rect{0.2, 0.65, 0.1, 0.1};
    const Scan again = scan(pdf, {PIIKind::nationalID}, 0, {}, {known});
    EXPECT_TRUE(again.masks.empty());
    ASSERT_EQ(again.issues.size(), 1u);
    EXPECT_EQ(again.issues[0].text, "複選清單");
}

TEST(FormScan, ChoiceValuesShowTheirOptionText) {
    testsupport::TemporaryFolder folder;
    const fs::path pdf = formPDF(folder.path(), {
        "<< /Type /Annot /Subtype /Widget /FT /Ch /T " + utf16("電話") + " /V (x2) /Opt [[(x1) (02-2345-6789)] [(x2) (0912-345-678)]]"
        " /Rect [20 20 120 40] >>",
    });
    const Scan found = scan(pdf, {PIIKind::phone});
    ASSERT_EQ(found.masks.size(), 1u);
    EXPECT_EQ(found.masks[0].originalText, "0912-345-678");
}

TEST(TextGeometryNormalized, FollowsCropBoxAndRotation) {
    testsupport::TemporaryFolder folder;
    struct Case {
        int rotation;
        core::Rect expected;
    };
    // A 100 × 100 square at the origin of a 200 × 100 page.
    for (const Case& c : std::vector<Case>{{0, {0, 0.5, 0.1, 0.5}}, {90, {0, 0, 0.5, 0.1}}, {180, {0.9, 0, 0.1, 0.5}},
                                           {270, {0.5, 0.9, 0.5, 0.1}}, {-90, {0.5, 0.9, 0.5, 0.1}}}) {
        testsupport::TemporaryFolder own;
        const fs::path pdf = formPDF(own.path(), {}, c.rotation);
        core::PDFDocument document = core::PDFDocument::open(pdf);
        const core::Rect r = core::TextGeometry::normalized(core::Rect{0, 0, 20, 50}, *document.page(0));
        EXPECT_NEAR(r.x, c.expected.x, 1e-9) << c.rotation;
        EXPECT_NEAR(r.y, c.expected.y, 1e-9) << c.rotation;
        EXPECT_NEAR(r.width, c.expected.width, 1e-9) << c.rotation;
        EXPECT_NEAR(r.height, c.expected.height, 1e-9) << c.rotation;
    }
}

}  // namespace
