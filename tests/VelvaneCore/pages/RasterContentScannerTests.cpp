#include <gtest/gtest.h>

#include "PDFFixtures.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/pdf/RasterContentScanner.h"

using namespace velvane::core;
using namespace pagetest;

namespace {

const std::string type1Font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string type3Font =
    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
    "/Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>";
const std::string fonts = "/Font << /F1 " + type1Font + " /T3 " + type3Font + " >>";

bool scanPage(PDFBuilder& builder, std::stop_token stop = {}) {
    auto document = PDFDocument::openData(builder.bytes());
    auto page = document.page(0);
    if (!page) throw std::runtime_error("the renderer cannot open the page");
    return RasterContentScanner::pageMayHaveRasterContent(*page, stop);
}

// The walk on the object model alone, for pages the renderer will not open.
bool scanObjects(PDFBuilder& builder) {
    RasterContentScanner scanner;
    QPDFObjectHandle page = builder.qpdf().getAllPages().at(0);
    scanner.scanPage(page);
    scanner.scanAnnotations(page);
    return scanner.found || scanner.uncertain;
}

bool scanContent(const std::string& content, const std::string& resources = "<< " + fonts + " >>") {
    PDFBuilder builder;
    builder.addPage(content, resources);
    return scanPage(builder);
}

std::string imageRef(PDFBuilder& builder) {
    return PDFBuilder::ref(builder.stream(
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "A"));
}

}  // namespace

TEST(RasterContentScannerTest, ContentStreams) {
    struct Case {
        const char* name;
        std::string content;
        bool expected;
    };
    std::string bigArray = "[";
    for (int i = 0; i < 300000; ++i) bigArray += "1 ";
    bigArray += "]";
    for (const Case& c : {
             Case{"empty", "", false},
             Case{"ordinary text", "BT /F1 12 Tf (Hello) Tj [(a) 3 (b)] TJ ET", false},
             Case{"Type 3 text", "BT /T3 12 Tf (Hi) Tj ET", true},
             Case{"Type 3 empty string", "BT /T3 12 Tf () Tj ET", false},
             Case{"Type 3 in a TJ array", "BT /T3 12 Tf [3 () 4 (x)] TJ ET", true},
             Case{"Type 3 with quote operator", "BT /T3 12 Tf 1 2 (x) \" ET", true},
             Case{"font restored by Q", "BT /F1 12 Tf q /T3 12 Tf Q (Hi) Tj ET", false},
             Case{"Q without q", "Q", true},
             Case{"inline image", "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q", true},
             Case{"unknown font name", "BT /F9 12 Tf (Hi) Tj ET", true},
             Case{"invisible Type 3 text", "BT 3 Tr /T3 12 Tf (Hi) Tj ET", true},
             Case{"plain colour with scn", "0.5 0.5 0.5 scn 0 0 10 10 re f", false},
             Case{"Type 3 TJ array over the operation cap", "BT /T3 12 Tf " + bigArray + " TJ ET", true},
             Case{"long array in an ordinary font", "BT /F1 12 Tf " + bigArray + " TJ ET", false},
             Case{"broken syntax", "BT /F1 12 Tf (Hi) Tj ET ) ( 1 2", true},
         }) {
        EXPECT_EQ(scanContent(c.content), c.expected) << c.name;
    }
}

TEST(RasterContentScannerTest, OperationCapCoversThePage) {
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "n\n";
    EXPECT_FALSE(scanContent(many));
    EXPECT_TRUE(scanContent(many + "n\n"));
}

TEST(RasterContentScannerTest, ResourcesFormsPatternsAndStates) {
    {
        PDFBuilder b;
        b.addPage("/Im1 Do", "<< /XObject << /Im1 " + imageRef(b) + " >> >>");
        EXPECT_TRUE(scanPage(b)) << "image";
    }
    {
        // An image inside a form inside a tiling pattern.
        PDFBuilder b;
        auto form = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 " +
                                 imageRef(b) + " >> >> >>",
                             "/Im1 Do");
        auto pattern = b.stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                                "/Resources << /XObject << /Fm1 " + PDFBuilder::ref(form) + " >> >> >>",
                                "/Fm1 Do");
        b.addPage("/Pattern cs /P1 scn 0 0 10 10 re f", "<< /Pattern << /P1 " + PDFBuilder::ref(pattern) + " >> >>");
        EXPECT_TRUE(scanPage(b)) << "pattern > form > image";
    }
    {
        PDFBuilder b;
        auto form = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "");
        b.addPage("/Fm1 Do", "<< " + fonts + " /XObject << /Fm1 " + PDFBuilder::ref(form) + " >> >>");
        EXPECT_TRUE(scanPage(b)) << "form without resources";
    }
    {
        PDFBuilder b;
        auto form = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << " + fonts + " >> >>",
                             "BT /F1 12 Tf (plain) Tj ET");
        b.addPage("/Fm1 Do", "<< /XObject << /Fm1 " + PDFBuilder::ref(form) + " >> >>");
        EXPECT_FALSE(scanPage(b)) << "form with ordinary text";
    }
    {
        PDFBuilder b;
        auto ps = b.stream("<< /Type /XObject /Subtype /PS >>", "");
        b.addPage("/X1 Do", "<< /XObject << /X1 " + PDFBuilder::ref(ps) + " >> >>");
        EXPECT_TRUE(scanPage(b)) << "PostScript XObject";
    }
    EXPECT_TRUE(scanContent("/Missing Do", "<< >>")) << "missing XObject";
    EXPECT_FALSE(scanContent("/G1 gs", "<< /ExtGState << /G1 << /SMask /None /CA 0.5 >> >> >>")) << "SMask None";
    EXPECT_TRUE(scanContent("/G1 gs", "<< /ExtGState << /G1 << /SMask << /S /Luminosity >> >> >> >>")) << "soft mask";
    EXPECT_TRUE(scanContent("/G1 gs BT (x) Tj ET", "<< /ExtGState << /G1 << /Font [" + type3Font + " 12] >> >> >>"))
        << "Type 3 font from a graphics state";
    EXPECT_TRUE(scanContent("/G1 gs", "<< /ExtGState << /G1 << /Font [1 2 3] >> >> >>")) << "malformed font entry";
    EXPECT_FALSE(scanContent("/Pattern cs /Sh scn 0 0 9 9 re f", "<< /Pattern << /Sh << /PatternType 2 /Shading << >> >> >> >>"))
        << "shading pattern";
    EXPECT_TRUE(scanContent("/Pattern cs /Px scn", "<< >>")) << "missing pattern";
}

TEST(RasterContentScannerTest, NestingLimit) {
    auto chain = [](int forms) {
        PDFBuilder b;
        auto inner = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> >>", "0 0 1 1 re f");
        for (int i = 1; i < forms; ++i)
            inner = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm " +
                                 PDFBuilder::ref(inner) + " >> >> >>",
                             "/Fm Do");
        b.addPage("/Fm Do", "<< /XObject << /Fm " + PDFBuilder::ref(inner) + " >> >>");
        return scanPage(b);
    };
    EXPECT_FALSE(chain(31));
    EXPECT_TRUE(chain(32));

    PDFBuilder cyclic;
    auto form = cyclic.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "/Self Do");
    form.getDict().replaceKey("/Resources", cyclic.parse("<< /XObject << /Self " + PDFBuilder::ref(form) + " >> >>"));
    cyclic.addPage("/Self Do", "<< /XObject << /Self " + PDFBuilder::ref(form) + " >> >>");
    EXPECT_TRUE(scanPage(cyclic));  // stops at the depth limit
}

TEST(RasterContentScannerTest, Annotations) {
    auto page = [](const std::string& annotations, PDFBuilder& b) {
        b.addPage("", "<< >>", "/Annots [" + annotations + "]");
        return scanPage(b);
    };
    auto appearance = [](PDFBuilder& b, const std::string& content) {
        return PDFBuilder::ref(b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << " + fonts + " >> >>", content));
    };
    {
        PDFBuilder b;
        EXPECT_FALSE(page("<< /Subtype /Widget /F 2 /Rect [0 0 10 10] /AP << /N " + appearance(b, "BT /F1 9 Tf (x) Tj ET") + " >> >>", b))
            << "hidden widget";
    }
    {
        PDFBuilder b;
        EXPECT_FALSE(page("<< /Subtype /Widget /F 32 /Rect [0 0 10 10] /AP << /N " + appearance(b, "BT /F1 9 Tf (x) Tj ET") + " >> >>", b))
            << "neither viewed nor printed";
    }
    {
        PDFBuilder b;
        EXPECT_TRUE(page("<< /Subtype /Widget /F 36 /Rect [0 0 10 10] /AP << /N " + appearance(b, "BT /F1 9 Tf (x) Tj ET") + " >> >>", b))
            << "printed only";
    }
    {
        PDFBuilder b;
        EXPECT_TRUE(page("<< /Subtype /Widget /Rect [0 0 10 10] >>", b)) << "widget without appearance";
    }
    {
        PDFBuilder b;
        EXPECT_FALSE(page("<< /Subtype /Link /Rect [0 0 10 10] >>", b)) << "link without appearance";
    }
    {
        PDFBuilder b;
        EXPECT_TRUE(page("<< /Subtype /FreeText /Rect [0 0 10 10] /AP << /N " + appearance(b, "BT /F1 9 Tf (note) Tj ET") + " >> >>", b))
            << "free text";
    }
    {
        PDFBuilder b;
        EXPECT_FALSE(page("<< /Subtype /Square /Rect [0 0 10 10] /AP << /N " + appearance(b, "0 0 10 10 re S") + " >> >>", b))
            << "drawn square";
    }
    {
        PDFBuilder b;
        EXPECT_TRUE(page("<< /Subtype /Widget /Rect [0 0 10 10] /AP << /N << /On " + appearance(b, "") + " >> >> >>", b))
            << "appearance states";
    }
    {
        PDFBuilder b;
        EXPECT_TRUE(page("7", b)) << "not a dictionary";
    }
    auto links = [](int count) {
        std::string all;
        for (int i = 0; i < count; ++i) all += "<< /Subtype /Link /Rect [0 0 1 1] >> ";
        return all;
    };
    for (int count : {10000, 10001}) {
        PDFBuilder b;
        b.addPage("", "<< >>", "/Annots [" + links(count) + "]");
        EXPECT_EQ(scanObjects(b), count > 10000) << count;
    }
}

TEST(RasterContentScannerTest, PageWithoutContentsDrawsNothing) {
    PDFBuilder b;
    QPDFObjectHandle page = b.addPage("");
    page.removeKey("/Contents");
    EXPECT_FALSE(scanPage(b));
}

TEST(RasterContentScannerTest, CancelledScanCountsAsRaster) {
    PDFBuilder b;
    b.addPage("");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(scanPage(b, stop.get_token()));
}
