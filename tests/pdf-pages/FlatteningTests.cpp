// Flattening: the seven markup kinds drawn without stored appearances, widgets with fonts bound,
// what stays, the exact result line, the refusals, and the font binding limits.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf-pages/AppearanceFonts.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;

namespace {

const char* const kBoth = R"({"forms":true,"annotations":true})";
const char* const kFormsOnly = R"({"forms":true,"annotations":false})";
const char* const kAnnotationsOnly = R"({"forms":false,"annotations":true})";

struct Box {
    double x0, y0, x1, y1;
    bool contains(double x, double y, double margin) const {
        return x >= x0 - margin && x <= x1 + margin && y >= y0 - margin && y <= y1 + margin;
    }
};

const Box kFlattenedBoxes[] = {{20, 20, 80, 60},    {100, 20, 160, 60},  {180, 20, 260, 60}, {20, 100, 120, 120},
                               {140, 100, 240, 120}, {20, 140, 120, 160}, {140, 140, 240, 160}, {20, 200, 120, 230}};

// Every kind the command draws itself, a widget whose appearance uses an undefined /Helv, and a
// note with its popup and a link that stay. Without the flattened ones: what the page must look
// like around them afterwards.
void writeMarkedDocument(const std::filesystem::path& path, bool withFlattened = true) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(300, 300, "0 g 0 0 5 5 re f");
    if (withFlattened) {
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [20 20 80 60] /C [0 0 1] /IC [1 0 0] /BS << /W 4 >> >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Circle /Rect [100 20 160 60] /C [0 1 0] /IC [0 1 0] >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Ink /Rect [180 20 260 60] /InkList [[185 40 255 40]] /C [0 0 0] /BS << /W 6 >> >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Highlight /Rect [20 100 120 120] /QuadPoints [20 120 120 120 20 100 120 100] /C [1 1 0] >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Underline /Rect [140 100 240 120] /QuadPoints [140 120 240 120 140 100 240 100] /C [1 0 0] >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /StrikeOut /Rect [20 140 120 160] /QuadPoints [20 160 120 160 20 140 120 140] /C [1 0 0] >>");
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /Squiggly /Rect [140 140 240 160] /QuadPoints [140 160 240 160 140 140 240 140] /C [0 0 1] >>");
        QPDFObjectHandle ap = doc.form("0 0 1 rg 0 0 100 30 re f BT /Helv 12 Tf 1 g 2 10 Td (Hi) Tj ET", 100, 30);
        QPDFObjectHandle widget = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 200 120 230] /AP << /N " + ref(ap) + " >> >>");
        doc.addField(widget);
    }
    QPDFObjectHandle note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [200 250 220 270] /Contents (n) >>");
    QPDFObjectHandle popup = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Popup /Rect [220 250 300 290] /Parent " + ref(note) + " >>");
    note.replaceKey("/Popup", popup);
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Link /Rect [250 200 290 230] /Border [0 0 0] >>");
    doc.write(path);
}

class FlattenTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    velvane::pdfpages::ToolResult flatten(const char* in, const std::string& request, bool write = true) {
        if (write) return runPages({"--flatten-pdf", path(in), path("out.pdf")}, request);
        return runPages({"--flatten-pdf", path(in)}, request);
    }
    TemporaryFolder folder;
};

TEST_F(FlattenTest, DrawsEveryKindAndPrintsTheCounts) {
    writeMarkedDocument(folder / "in.pdf");
    const std::string line = R"({"pages":1,"forms":1,"annotations":7,"retained":3})";
    auto report = flatten("in.pdf", kBoth, false);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.standardOutput, line);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.pdf"});
    auto written = flatten("in.pdf", kBoth);
    ASSERT_EQ(written.status, 0);
    EXPECT_EQ(written.standardOutput, line);
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));

    writeMarkedDocument(folder / "bare.pdf", false);
    PopplerView before(folder / "bare.pdf"), after(folder / "out.pdf");
    RenderedPage original = before.render(0), flat = after.render(0);
    int differing = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            bool inside = false;
            for (const Box& box : kFlattenedBoxes) inside = inside || box.contains(x + 0.5, y + 0.5, 1.5);
            if (!inside && !original.at(x + 0.5, y + 0.5).near(flat.at(x + 0.5, y + 0.5), 2)) {
                ++differing;
            }
        }
    EXPECT_EQ(differing, 0);
    RenderedPage fine = after.render(0, 4);
    EXPECT_TRUE(fine.at(50, 40).near({255, 0, 0}));       // square fill
    EXPECT_TRUE(fine.at(21, 40).near({0, 0, 255}));       // its border, inside the rectangle
    EXPECT_TRUE(fine.at(130, 40).near({0, 255, 0}));      // circle
    EXPECT_TRUE(fine.at(102, 22).near({255, 255, 255}));  // outside the circle, inside its rectangle
    EXPECT_TRUE(fine.at(220, 40).near({0, 0, 0}));        // ink
    EXPECT_TRUE(fine.at(70, 110).near({255, 255, 0}));    // highlight
    EXPECT_TRUE(fine.at(190, 100.7).near({255, 0, 0}, 40));  // underline
    EXPECT_TRUE(fine.at(190, 110).near({255, 255, 255}));
    EXPECT_TRUE(fine.at(70, 150).near({255, 0, 0}, 40));  // strike-out
    EXPECT_TRUE(fine.at(70, 215).near({0, 0, 255}));      // widget appearance
    int squiggle = 0;
    for (double x = 141; x < 239; x += 0.5)
        for (double y = 140; y < 144; y += 0.25) squiggle += fine.at(x, y).near({255, 255, 255}) ? 0 : 1;
    EXPECT_GT(squiggle, 50);

    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_FALSE(out.getRoot().hasKey("/AcroForm"));
    QPDFObjectHandle page = out.getAllPages()[0];
    EXPECT_EQ(page.getKey("/Annots").getArrayNItems(), 3);
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(xobjects.hasKey("/OVFlat" + std::to_string(i))) << i;
    // The widget comes last: its copy names Helvetica for /Helv.
    QPDFObjectHandle font = xobjects.getKey("/OVFlat8").getDict().getKey("/Resources").getKey("/Font").getKey("/Helv");
    EXPECT_TRUE(font.isIndirect());
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
}

TEST_F(FlattenTest, StatusTable) {
    struct Row {
        const char* name;
        std::string annotation;  // on a fresh page; {AP} is a square appearance
        const char* request;
        int status;
        bool needAppearances = false;
    } rows[] = {
        {"free text without appearance", "<< /Subtype /FreeText /Rect [0 0 10 10] /DA (/Helv 9 Tf) >>", kBoth, 32},
        {"stamp without appearance", "<< /Subtype /Stamp /Rect [0 0 10 10] >>", kBoth, 32},
        {"no-zoom flag", "<< /Subtype /Square /Rect [0 0 10 10] /F 8 /AP << /N {AP} >> >>", kBoth, 32},
        {"optional content", "<< /Subtype /Square /Rect [0 0 10 10] /OC << /Type /OCG >> /AP << /N {AP} >> >>", kBoth, 32},
        {"rectangle in reverse order", "<< /Subtype /Square /Rect [10 10 0 0] /C [1 0 0] >>", kBoth, 32},
        {"appearance state without entry", "<< /Subtype /Square /Rect [0 0 10 10] /AS /Off /AP << /N << /On {AP} >> >> /C [1 0 0] >>", kBoth, 32},
        {"ink without paths", "<< /Subtype /Ink /Rect [0 0 10 10] /InkList [] >>", kBoth, 32},
        {"quad without width", "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [1 1 1 1 1 0 1 0] >>", kBoth, 32},
        {"widget while viewers must regenerate", "<< /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /AP << /N {AP} >> >>", kFormsOnly, 32, true},
        {"widget without appearance", "<< /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] >>", kFormsOnly, 32},
        {"unsigned signature widget", "<< /Subtype /Widget /FT /Sig /T (a) /Rect [0 0 10 10] /AP << /N {AP} >> >>", kFormsOnly, 32},
        {"only a highlight with forms chosen", "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 10 10 0 0 10 0] >>", kFormsOnly, 34},
        {"hidden square", "<< /Subtype /Square /Rect [0 0 10 10] /F 2 /AP << /N {AP} >> >>", kBoth, 34},
        {"widget with annotations chosen", "<< /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /AP << /N {AP} >> >>", kAnnotationsOnly, 34},
        {"square with annotations chosen", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", kAnnotationsOnly, 0},
        {"forms 1", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", R"({"forms":1,"annotations":true})", 33},
        {"both false", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", R"({"forms":false,"annotations":false})", 33},
        {"forms alone", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", R"({"forms":true})", 33},
        {"array", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", "[]", 33},
        {"extra members", "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N {AP} >> >>", R"({"forms":true,"annotations":true,"x":[1]})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixtureDocument doc;
        QPDFObjectHandle page = doc.addPage();
        std::string text = row.annotation;
        text.replace(text.find("<< ") + 3, 0, "/Type /Annot ");
        if (auto at = text.find("{AP}"); at != std::string::npos) text.replace(at, 4, ref(doc.form("0 g 0 0 10 10 re f", 10, 10)));
        QPDFObjectHandle annotation = doc.addAnnotation(page, text);
        if (annotation.getKey("/Subtype").isNameAndEquals("/Widget")) doc.addField(annotation);
        if (row.needAppearances) doc.acroForm().replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
        doc.write(folder / "row.pdf");
        auto result = flatten("row.pdf", row.request);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.standardOutput.empty(), row.status != 0);
        EXPECT_EQ(std::filesystem::exists(folder / "out.pdf"), row.status == 0);
        std::filesystem::remove(folder / "out.pdf");
    }
    EXPECT_EQ(flatten("row.pdf", std::string(4097, ' ')).status, 33);
}

TEST_F(FlattenTest, RefusesEncryptedSignedAndPagelessInput) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /C [1 0 0] >>");
    doc.write(folder / "plain.pdf");
    QPDF plain;
    plain.processFile(path("plain.pdf").c_str());
    std::string locked = path("locked.pdf");  // the writer keeps the pointer
    QPDFWriter writer(plain, locked.c_str());
    writer.setR6EncryptionParameters("", "o", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    EXPECT_EQ(flatten("locked.pdf", kBoth).status, 35);
    doc.acroForm().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    doc.write(folder / "signed.pdf");
    EXPECT_EQ(flatten("signed.pdf", kBoth).status, 35);
    FixtureDocument empty;
    empty.write(folder / "empty.pdf");
    EXPECT_EQ(flatten("empty.pdf", kBoth).status, 33);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
}

TEST_F(FlattenTest, KeepsHiddenKidsAndConversations) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse(&doc.pdf(), "<< /OVFlat1 " + ref(doc.form("", 1, 1)) + " >>"));
    QPDFObjectHandle on = doc.form("0 0 1 rg 0 0 10 10 re f", 10, 10);
    doc.addRadioGroup(page, {4, 2}, on, "[0 0 10 10]");
    QPDFObjectHandle marked = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 10 10 0 0 10 0] >>");
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /IRT " + ref(marked) + " >>");
    doc.write(folder / "in.pdf");
    auto result = flatten("in.pdf", kBoth);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, R"({"pages":1,"forms":1,"annotations":0,"retained":3})");
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    QPDFObjectHandle fields = out.getRoot().getKey("/AcroForm").getKey("/Fields");
    ASSERT_EQ(fields.getArrayNItems(), 1);
    QPDFObjectHandle kids = fields.getArrayItem(0).getKey("/Kids");
    ASSERT_EQ(kids.getArrayNItems(), 1);
    EXPECT_EQ(kids.getArrayItem(0).getKey("/F").getIntValue(), 2);
    QPDFObjectHandle first = out.getAllPages()[0];
    QPDFObjectHandle xobjects = first.getKey("/Resources").getKey("/XObject");
    EXPECT_TRUE(xobjects.hasKey("/OVFlat2"));  // the page already used the first name
}

// The font binding on its own.
class FontBindingTest : public ::testing::Test {
protected:
    QPDFObjectHandle appearance(const std::string& content, const std::string& resources = "") {
        return doc.form(content, 10, 10, resources);
    }
    std::string bind(QPDFObjectHandle stream, const std::string& pageResources = "<< >>") {
        return thrownMessage([&] {
            velvane::pdfpages::bindLegacyAPFonts(doc.pdf(), stream, QPDFObjectHandle::parse(&doc.pdf(), pageResources));
        });
    }
    // Form number i draws form i+1 for depth forms below the top.
    QPDFObjectHandle chain(int depth) {
        QPDFObjectHandle below = appearance("0 0 1 1 re f", "<< >>");
        for (int i = 0; i < depth; ++i) below = appearance("/X Do", "<< /XObject << /X " + ref(below) + " >> >>");
        return below;
    }
    FixtureDocument doc;
};

TEST_F(FontBindingTest, Table) {
    EXPECT_EQ(bind(appearance("12 /F Tf")), "Invalid appearance font");
    EXPECT_EQ(bind(appearance("/F Tf")), "Invalid appearance font");
    EXPECT_EQ(bind(appearance("5 Do")), "Invalid appearance form");
    EXPECT_EQ(bind(chain(32)), "");
    EXPECT_EQ(bind(chain(33)), "Cyclic or excessive appearance forms");
    std::string many;
    for (int i = 0; i < 100'000; ++i) many += "n\n";
    EXPECT_EQ(bind(appearance(many)), "");
    EXPECT_EQ(bind(appearance(many + "n\n")), "Appearance content too complex");

    QPDFObjectHandle a = appearance("", "<< >>");
    QPDFObjectHandle b = appearance("/A Do", "<< /XObject << /A " + ref(a) + " >> >>");
    a.replaceDict(QPDFObjectHandle::parse(&doc.pdf(), "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /B " + ref(b) + " >> >> >>"));
    a.replaceStreamData("/B Do", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    EXPECT_EQ(bind(appearance("/A Do", "<< /XObject << /A " + ref(a) + " >> >>")), "Cyclic or excessive appearance forms");
    // One form under two names is two steps, not a cycle.
    QPDFObjectHandle shared = chain(1);
    EXPECT_EQ(bind(appearance("/P Do /Q Do", "<< /XObject << /P " + ref(shared) + " /Q " + ref(shared) + " >> >>")), "");
}

TEST_F(FontBindingTest, FontsComeFromThePageOrHelvetica) {
    QPDFObjectHandle pageFont = doc.indirect("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    std::string pageResources = "<< /Font << /F1 " + ref(pageFont) + " >> >>";

    QPDFObjectHandle undefined = appearance("BT /Helv 9 Tf ET");
    EXPECT_EQ(bind(undefined, pageResources), "");
    QPDFObjectHandle helv = undefined.getDict().getKey("/Resources").getKey("/Font").getKey("/Helv");
    EXPECT_TRUE(helv.isIndirect());
    EXPECT_EQ(helv.getKey("/BaseFont").getName(), "/Helvetica");

    QPDFObjectHandle inherits = appearance("BT /F1 9 Tf ET");
    EXPECT_EQ(bind(inherits, pageResources), "");
    EXPECT_EQ(inherits.getDict().getKey("/Resources").getKey("/Font").getKey("/F1").getObjGen(), pageFont.getObjGen());

    QPDFObjectHandle ownWithoutFonts = appearance("BT /F1 9 Tf ET", "<< /ProcSet [/PDF] >>");
    EXPECT_EQ(bind(ownWithoutFonts, pageResources), "");
    QPDFObjectHandle resources = ownWithoutFonts.getDict().getKey("/Resources");
    EXPECT_TRUE(resources.hasKey("/ProcSet"));
    EXPECT_EQ(resources.getKey("/Font").getKey("/F1").getObjGen(), pageFont.getObjGen());

    QPDFObjectHandle complete = appearance("BT /F1 9 Tf ET", "<< /Font << /F1 " + ref(pageFont) + " >> >>");
    std::string before = complete.getDict().unparse();
    EXPECT_EQ(bind(complete, "<< >>"), "");
    EXPECT_EQ(complete.getDict().unparse(), before);

    QPDFObjectHandle image = doc.pdf().newStream("\xff");
    image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    QPDFObjectHandle drawsImage = appearance("/Im Do", "<< /XObject << /Im " + ref(image) + " >> >>");
    std::string imageBefore = drawsImage.getDict().unparse();
    EXPECT_EQ(bind(drawsImage), "");
    EXPECT_EQ(drawsImage.getDict().unparse(), imageBefore);
}

}  // namespace
