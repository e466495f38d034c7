// The review markup command end to end: every kind drawn and named, replies, source edits with
// their proof, the read-only form, and the refusals with their statuses.
#include <gtest/gtest.h>

#include <poppler.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "pdf-pages/annotations/SourceAnnotations.h"
#include "tests/pdf-pages/support/EncryptedCopy.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerFirstPage.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using velvane::pdfpages::applySourceAnnotationEdits;
using velvane::pdfpages::sourceAnnotationCanonicalText;
using velvane::pdfpages::sourceAnnotationProof;
using nlohmann::json;

namespace {

std::string uuid(int n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-0000-4000-8000-00000000abcd", n);
    return buffer;
}

json markup(int n, const std::string& kind, std::vector<double> rect, std::vector<double> color, json extra = {}) {
    json item = {{"id", uuid(n)}, {"kind", kind}, {"page", 0}, {"rect", rect}, {"color", color}, {"opacity", 1}, {"width", 2}};
    if (extra.is_object()) item.update(extra);
    return item;
}

// A 300 x 400 page with a grey band under the highlight, a note with its popup (0:0, 0:1) and a
// square (0:2).
void writeSource(const std::filesystem::path& path) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(300, 400, "0.5 g 20 20 100 30 re f");
    QPDFObjectHandle note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [250 350 274 374] "
                                                    "/Contents (old) /NM (Src-1) >>");
    QPDFObjectHandle popup = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Popup /Rect [200 300 300 350] >>");
    popup.replaceKey("/Parent", note);
    note.replaceKey("/Popup", popup);
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [250 250 290 290] /Contents (sq) >>");
    doc.write(path);
}

json fullRequest() {
    json items = {
        markup(1, "highlight", {20, 20, 120, 50}, {1, 1, 0}),
        markup(2, "underline", {20, 60, 120, 80}, {1, 0, 0}),
        markup(3, "strikeout", {20, 90, 120, 110}, {0, 0, 1}, {{"quad", {20, 110, 120, 110, 20, 90, 120, 90}}}),
        markup(4, "note", {150, 20, 174, 44}, {1, 0.5, 0}, {{"contents", "新註解"}, {"author", "林"}}),
        markup(5, "rectangle", {150, 60, 250, 120}, {0, 0.6, 0}, {{"width", 4}}),
        markup(6, "ink", {150, 130, 250, 200}, {0.5, 0, 0.5},
               {{"width", 4}, {"strokes", {{160, 140, 240, 190}, {200, 160}}}}),
        markup(7, "stamp", {20, 300, 140, 340}, {0.8, 0, 0}, {{"stamp", "confidential"}}),
        markup(8, "stamp", {150, 300, 290, 360}, {0, 0, 0.8}, {{"stamp", "custom"}, {"stampText", "機密文件"}}),
        markup(9, "note", {180, 20, 204, 44}, {1, 0.5, 0}, {{"contents", "回覆"}, {"replyTo", "new:" + uuid(4)}}),
        markup(10, "note", {210, 20, 234, 44}, {1, 0.5, 0}, {{"contents", "原註"}, {"replyTo", "source:0:2"}}),
    };
    return {{"items", items}, {"sourceEdits", {{{"id", "0:2"}, {"kind", "Square"}, {"author", "審閱者"}}}},
            {"fingerprint", "ignored"}};
}

struct SeenAnnotation {
    int type;
    std::string name, contents;
    int r, g, b;
};

std::vector<SeenAnnotation> popplerAnnotations(const std::filesystem::path& path) {
    std::vector<SeenAnnotation> seen;
    withPopplerFirstPage(path, [&](PopplerPage* page) {
    GList* mapping = poppler_page_get_annot_mapping(page);
    for (GList* l = mapping; l; l = l->next) {
        PopplerAnnot* annot = static_cast<PopplerAnnotMapping*>(l->data)->annot;
        SeenAnnotation a{int(poppler_annot_get_annot_type(annot)), "", "", -1, -1, -1};
        if (gchar* name = poppler_annot_get_name(annot)) a.name = name, g_free(name);
        if (gchar* contents = poppler_annot_get_contents(annot)) a.contents = contents, g_free(contents);
        if (PopplerColor* color = poppler_annot_get_color(annot)) {
            a.r = color->red >> 8, a.g = color->green >> 8, a.b = color->blue >> 8;
            poppler_color_free(color);
        }
        seen.push_back(a);
    }
    poppler_page_free_annot_mapping(mapping);
    });
    return seen;
}

class MarkupTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    velvane::pdfpages::ToolResult markupRun(const json& request, const char* in = "in.pdf", const char* out = "out.pdf") {
        std::vector<std::string> arguments = {"--markup-pdf", path(in)};
        if (out) arguments.push_back(path(out));
        return runPages(arguments, request.dump());
    }
    TemporaryFolder folder;
};

TEST_F(MarkupTest, EveryKindRepliesAndSourceEditInOneRun) {
    writeSource(folder / "in.pdf");
    auto result = markupRun(fullRequest());
    ASSERT_EQ(result.status, 0);
    ASSERT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    QPDF written;
    written.processFile(path("out.pdf").c_str());
    json expected = {{"pages", 1},        {"added", 10},        {"retained", 3},
                     {"sourceChanged", 1}, {"sourceRemoved", 0}, {"sourceProof", sourceAnnotationProof(written)},
                     {"replies", 2}};
    EXPECT_EQ(json::parse(result.standardOutput), expected);
    EXPECT_EQ(expected["sourceProof"].get<std::string>().size(), 64u);

    // The read-only form reports the same and writes nothing.
    auto readOnly = markupRun(fullRequest(), "in.pdf", nullptr);
    EXPECT_EQ(readOnly.status, 0);
    EXPECT_EQ(readOnly.standardOutput, result.standardOutput);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.pdf", "out.pdf"}));

    // What a viewer sees: kinds, names, contents, colours, in /Annots order after the sources.
    std::vector<SeenAnnotation> seen = popplerAnnotations(folder / "out.pdf");
    ASSERT_EQ(seen.size(), 12u);  // Poppler keeps the popup with its note
    struct Want {
        PopplerAnnotType type;
        int n;
        const char* contents;
        int r, g, b;
    };
    const std::vector<Want> wanted = {
        {POPPLER_ANNOT_HIGHLIGHT, 1, "", 255, 255, 0},     {POPPLER_ANNOT_UNDERLINE, 2, "", 255, 0, 0},
        {POPPLER_ANNOT_STRIKE_OUT, 3, "", 0, 0, 255},      {POPPLER_ANNOT_TEXT, 4, "新註解", 255, 127, 0},
        {POPPLER_ANNOT_SQUARE, 5, "", 0, 153, 0},          {POPPLER_ANNOT_INK, 6, "", 127, 0, 127},
        {POPPLER_ANNOT_STAMP, 7, "", 204, 0, 0},           {POPPLER_ANNOT_STAMP, 8, "", 0, 0, 204},
        {POPPLER_ANNOT_TEXT, 9, "回覆", 255, 127, 0},      {POPPLER_ANNOT_TEXT, 10, "原註", 255, 127, 0},
    };
    // Poppler lists annotations in reverse order of /Annots.
    std::vector<SeenAnnotation> added;
    for (const SeenAnnotation& a : seen) {
        if (a.name.rfind("Ostrell:", 0) == 0) added.push_back(a);
    }
    ASSERT_EQ(added.size(), wanted.size());
    for (const Want& w : wanted) {
        auto it = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.name == "Ostrell:" + uuid(w.n); });
        ASSERT_NE(it, added.end()) << w.n;
        EXPECT_EQ(it->type, int(w.type)) << w.n;
        EXPECT_EQ(it->contents, w.contents) << w.n;
        EXPECT_NEAR(it->r, w.r, 1) << w.n;
        EXPECT_NEAR(it->g, w.g, 1) << w.n;
        EXPECT_NEAR(it->b, w.b, 1) << w.n;
    }

    // The index reads the threads and the edited author back.
    auto index = runPages({"--annotation-index", path("out.pdf")});
    ASSERT_EQ(index.status, 0);
    json items = json::parse(index.standardOutput)["items"];
    ASSERT_EQ(items.size(), 12u);  // the popup is not listed
    EXPECT_EQ(items[1]["author"], "審閱者");
    EXPECT_EQ(items[10]["replyTo"], items[5]["id"]);
    EXPECT_EQ(items[11]["replyTo"], "0:2");

    // Pixels: the highlight multiplies the grey band; lines, rectangle edge, ink dot and stamps.
    RenderedPage page = PopplerView(folder / "out.pdf").render(0, 2);
    EXPECT_TRUE(page.at(70, 35).near({127, 127, 0}, 16));
    EXPECT_TRUE(page.at(70, 61).near({255, 0, 0}, 16));
    EXPECT_TRUE(page.at(70, 100).near({0, 0, 255}, 16));
    EXPECT_TRUE(page.at(70, 70).near({255, 255, 255}));
    EXPECT_TRUE(page.at(151.5, 90).near({0, 153, 0}, 16));
    EXPECT_TRUE(page.at(200, 100).near({255, 255, 255}));
    EXPECT_TRUE(page.at(200, 160).near({127, 0, 127}, 16));
    EXPECT_TRUE(page.at(21, 320).near({204, 0, 0}, 16));
    int stampInk = 0;
    for (double x = 150; x < 290; x += 0.5) {
        for (double y = 300; y < 360; y += 0.5) stampInk += page.at(x, y).near({0, 0, 204}, 40);
    }
    EXPECT_GT(stampInk, 1000);

    // The same request on the output: the names are taken.
    EXPECT_EQ(markupRun(fullRequest(), "out.pdf", "again.pdf").status, 33);
    EXPECT_FALSE(std::filesystem::exists(folder / "again.pdf"));
}

TEST_F(MarkupTest, Refusals) {
    writeSource(folder / "in.pdf");
    {
        FixtureDocument signedDoc;
        signedDoc.addPage();
        signedDoc.pdf().getRoot().replaceKey("/Perms", QPDFObjectHandle::parse("<< >>"));
        signedDoc.write(folder / "perms.pdf");
        writeEncryptedCopy(folder / "in.pdf", folder / "owner.pdf", "", "o");
        FixtureDocument bad;
        QPDFObjectHandle page = bad.addPage(300, 400);
        page.replaceKey("/Annots", QPDFObjectHandle::parse("[ 5 ]"));
        bad.write(folder / "badannots.pdf");
        FixtureDocument cropped;
        cropped.addPage(300, 400).replaceKey("/CropBox", QPDFObjectHandle::parse("[0 0 100 100]"));
        cropped.write(folder / "cropped.pdf");
    }
    const json base = {{"items", {markup(1, "highlight", {20, 20, 120, 50}, {1, 1, 0})}}};
    auto with = [&](const std::function<void(json&)>& change) {
        json request = base;
        change(request);
        return request;
    };
    auto item = [&](json changes) {
        return with([&](json& r) { r["items"][0].update(changes); });
    };
    auto kind = [&](json full) { return with([&](json& r) { r["items"][0] = full; }); };
    struct Case {
        const char* name;
        json request;
        int status;
        const char* in = "in.pdf";
    };
    const std::vector<Case> cases = {
        {"accepted", base, 0},
        {"no entries", json{{"items", json::array()}}, 33},
        {"items missing", json{{"sourceEdits", json::array()}}, 33},
        {"not an object", json::array(), 33},
        {"export policy null", with([](json& r) { r["exportPolicy"] = nullptr; }), 0},
        {"export policy object", with([](json& r) { r["exportPolicy"] = json::object(); }), 33},
        {"source edits object", with([](json& r) { r["sourceEdits"] = json::object(); }), 33},
        {"upper-case id", item({{"id", "ABCDEF01-0000-4000-8000-00000000ABCD"}}), 0},
        {"id not a uuid", item({{"id", "not-a-uuid-0000-4000-8000-00000000abcd"}}), 33},
        {"opacity 0", item({{"opacity", 0}}), 33},
        {"opacity 1.5", item({{"opacity", 1.5}}), 33},
        {"width 0.25", item({{"width", 0.25}}), 0},
        {"width 12 highlight 30 high", item({{"width", 12}}), 0},
        {"width 12.5", item({{"width", 12.5}}), 33},
        {"page 1.5", item({{"page", 1.5}}), 33},
        {"page true", item({{"page", true}}), 33},
        {"page beyond", item({{"page", 1}}), 33},
        {"colour above 1", item({{"color", {1, 1.1, 0}}}), 33},
        {"colour boolean", item({{"color", {1, true, 0}}}), 33},
        {"rect too thin", item({{"rect", {20, 20, 20.005, 50}}}), 33},
        {"rect outside page", item({{"rect", {250, 20, 350, 50}}}), 33},
        {"underline width over height", kind(markup(2, "underline", {20, 60, 120, 70}, {1, 0, 0}, {{"width", 12}})), 33},
        {"crossed quad", item({{"quad", {20, 50, 120, 50, 120, 20, 20, 20}}}), 33},
        {"quad off the rect", item({{"quad", {20, 50, 110, 50, 20, 20, 110, 20}}}), 33},
        {"quad on a note", kind(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0},
                                       {{"contents", "x"}, {"quad", {150, 44, 174, 44, 150, 20, 174, 20}}})), 33},
        {"note 24.000001", kind(markup(4, "note", {150, 20, 174, 44.000001}, {1, 0, 0}, {{"contents", "x"}})), 0},
        {"note 24.1", kind(markup(4, "note", {150, 20, 174, 44.1}, {1, 0, 0}, {{"contents", "x"}})), 33},
        {"note blank", kind(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "  \n"}})), 33},
        {"note without contents", kind(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0})), 33},
        {"contents with a control", item({{"contents", "a\x01"}}), 33},
        {"author with a line feed", item({{"author", "a\nb"}}), 33},
        {"stamp 47.9 wide", kind(markup(7, "stamp", {20, 300, 67.9, 340}, {1, 0, 0}, {{"stamp", "draft"}})), 33},
        {"draft with wording", kind(markup(7, "stamp", {20, 300, 140, 340}, {1, 0, 0},
                                           {{"stamp", "draft"}, {"stampText", "x"}})), 33},
        {"custom on two lines", kind(markup(7, "stamp", {20, 300, 140, 340}, {1, 0, 0},
                                            {{"stamp", "custom"}, {"stampText", "a\nb"}})), 33},
        {"custom no font shows", kind(markup(7, "stamp", {20, 300, 140, 340}, {1, 0, 0},
                                             {{"stamp", "custom"}, {"stampText", "\u0378"}})), 1},
        {"ink on the boundary", kind(markup(6, "ink", {150, 130, 250, 200}, {0, 0, 0}, {{"strokes", {{151, 131}}}})), 0},
        {"ink outside", kind(markup(6, "ink", {150, 130, 250, 200}, {0, 0, 0}, {{"strokes", {{150.5, 131}}}})), 33},
        {"ink of three numbers", kind(markup(6, "ink", {150, 130, 250, 200}, {0, 0, 0}, {{"strokes", {{160, 140, 170}}}})), 33},
        {"strokes on a highlight", item({{"strokes", {{30, 30}}}}), 33},
        {"same id twice", with([](json& r) { r["items"].push_back(r["items"][0]); r["items"][1]["rect"] = {20, 60, 120, 80}; }), 33},
        {"reply to a later item", with([](json& r) {
             r["items"].push_back(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}, {"replyTo", "new:" + uuid(5)}}));
             r["items"].push_back(markup(5, "note", {180, 20, 204, 44}, {1, 0, 0}, {{"contents", "y"}}));
         }), 0},
        {"reply upper-case target", with([](json& r) {
             r["items"][0] = markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}});
             r["items"][0]["id"] = "ABCDEF01-0000-4000-8000-00000000ABCD";
             r["items"].push_back(markup(5, "note", {180, 20, 204, 44}, {1, 0, 0},
                                         {{"contents", "y"}, {"replyTo", "new:ABCDEF01-0000-4000-8000-00000000ABCD"}}));
         }), 33},
        {"notes answering each other", with([](json& r) {
             r["items"][0] = markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}, {"replyTo", "new:" + uuid(5)}});
             r["items"].push_back(markup(5, "note", {180, 20, 204, 44}, {1, 0, 0}, {{"contents", "y"}, {"replyTo", "new:" + uuid(4)}}));
         }), 33},
        {"reply from a highlight", item({{"replyTo", "source:0:2"}}), 33},
        {"reply to a popup", kind(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}, {"replyTo", "source:0:1"}})), 33},
        {"reply to a removed one", with([](json& r) {
             r["items"][0] = markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}, {"replyTo", "source:0:2"}});
             r["sourceEdits"] = {{{"id", "0:2"}, {"kind", "Square"}, {"deleted", true}}};
         }), 33},
        {"reply with a space", kind(markup(4, "note", {150, 20, 174, 44}, {1, 0, 0}, {{"contents", "x"}, {"replyTo", "source: 0:2"}})), 33},
        {"invalid source edit", with([](json& r) { r["sourceEdits"] = {{{"id", "00:1"}, {"kind", "Square"}, {"author", "x"}}}; }), 1},
        {"encrypted", base, 35, "owner.pdf"},
        {"permissions", base, 35, "perms.pdf"},
        {"annotation list with a number", base, 33, "badannots.pdf"},
        {"outside the crop box", base, 33, "cropped.pdf"},
        {"damaged input", base, 1, "missing.pdf"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder / "out.pdf");
        auto result = markupRun(c.request, c.in);
        EXPECT_EQ(result.status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(result.standardOutput, "") << c.name;
            EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf")) << c.name;
        }
    }
}

TEST_F(MarkupTest, RequestSizeAndEntryLimits) {
    writeSource(folder / "in.pdf");
    json request = {{"items", {markup(1, "highlight", {20, 20, 120, 50}, {1, 1, 0})}}};
    std::string text = request.dump();
    std::string exact = text + std::string(2'097'152 - text.size(), ' ');
    EXPECT_EQ(runPages({"--markup-pdf", path("in.pdf")}, exact).status, 0);
    EXPECT_EQ(runPages({"--markup-pdf", path("in.pdf")}, exact + " ").status, 33);

    json many = {{"items", json::array()}};
    for (int i = 0; i < 5000; ++i) many["items"].push_back(markup(i, "highlight", {20, 20, 120, 50}, {1, 1, 0}));
    EXPECT_EQ(markupRun(many, "in.pdf", nullptr).status, 0);
    many["sourceEdits"] = {{{"id", "0:2"}, {"kind", "Square"}, {"author", "x"}}};
    EXPECT_EQ(markupRun(many, "in.pdf", nullptr).status, 33);
}

// Edits in-process, so that the raised messages can be read.
class SourceEditTest : public ::testing::Test {
protected:
    SourceEditTest() {
        QPDFObjectHandle page = doc.addPage(300, 400);
        note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Contents (a) /RC (<body>a</body>) >>");  // 0:0
        QPDFObjectHandle popup = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Popup >>");                // 0:1
        popup.replaceKey("/Parent", note);
        note.replaceKey("/Popup", popup);
        QPDFObjectHandle reply = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /IRT " + ref(note) + " >>");  // 0:2
        doc.addAnnotation(page, "<< /Type /Annot /Subtype /FreeText >>");                                       // 0:3
        QPDFObjectHandle shared = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Circle >>");               // 0:4
        doc.addPage().replaceKey("/Annots", QPDFObjectHandle::newArray({shared}));                              // 1:0
        (void)reply;
    }
    std::string apply(const json& edits) {
        return thrownMessage([&] { counts = applySourceAnnotationEdits(doc.pdf(), edits); });
    }
    FixtureDocument doc;
    QPDFObjectHandle note;
    velvane::pdfpages::SourceEditCounts counts;
};

TEST_F(SourceEditTest, EditRules) {
    auto edit = [](const char* id, const char* kind, json more) {
        json e = {{"id", id}, {"kind", kind}};
        e.update(more);
        return json::array({e});
    };
    const char* invalid = "Invalid source annotation edit";
    struct Case {
        const char* name;
        json edits;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"leading zero", edit("00:1", "Text", {{"author", "x"}}), invalid},
        {"missing position", edit("1:", "Text", {{"author", "x"}}), invalid},
        {"three groups", edit("1:2:3", "Text", {{"author", "x"}}), invalid},
        {"six digits", edit("123456:0", "Text", {{"author", "x"}}), invalid},
        {"lower-case kind", edit("0:0", "text", {{"author", "x"}}), "Source annotation ambiguous or changed"},
        {"kind Popup", edit("0:1", "Popup", {{"author", "x"}}), invalid},
        {"deleted as number", edit("0:3", "FreeText", {{"deleted", 1}}), invalid},
        {"deleted as string", edit("0:3", "FreeText", {{"deleted", "true"}}), invalid},
        {"deleted with author", edit("0:3", "FreeText", {{"deleted", true}, {"author", "x"}}), invalid},
        {"only deleted false", edit("0:3", "FreeText", {{"deleted", false}}), invalid},
        {"contents on free text", edit("0:3", "FreeText", {{"contents", "x"}}), invalid},
        {"author too long", edit("0:3", "FreeText", {{"author", std::string(129, 'a')}}), invalid},
        {"not in the inventory", edit("0:9", "Text", {{"author", "x"}}), "Source annotation missing or repeated"},
        {"listed twice", edit("0:4", "Circle", {{"author", "x"}}), "Source annotation ambiguous or changed"},
        {"kept reply of a removed note", edit("0:0", "Text", {{"deleted", true}}), "Annotation still has a reply or owner"},
        {"same id twice", json::array({{{"id", "0:3"}, {"kind", "FreeText"}, {"author", "x"}},
                                       {{"id", "0:3"}, {"kind", "FreeText"}, {"subject", "y"}}}),
         "Source annotation missing or repeated"},
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.edits), c.message) << c.name;
    // Nothing was changed by the refused edits.
    EXPECT_EQ(note.getKey("/Contents").getUTF8Value(), "a");

    EXPECT_EQ(apply(edit("0:3", "FreeText", {{"deleted", true}, {"author", nullptr}})), "");
    EXPECT_EQ(counts.removed, 1u);
    EXPECT_EQ(apply(edit("0:0", "Text", {{"contents", ""}, {"subject", "主旨"}})), "");
    EXPECT_EQ(counts.changed, 1u);
    EXPECT_EQ(note.getKey("/Contents").getUTF8Value(), "");
    EXPECT_EQ(note.getKey("/Subj").getUTF8Value(), "主旨");
    EXPECT_FALSE(note.hasKey("/RC"));
}

TEST_F(SourceEditTest, RemovingANoteTakesItsPopup) {
    json edits = json::array({{{"id", "0:0"}, {"kind", "Text"}, {"deleted", true}},
                              {{"id", "0:2"}, {"kind", "Text"}, {"deleted", true}}});
    ASSERT_EQ(apply(edits), "");
    EXPECT_EQ(counts.removed, 3u);
    EXPECT_EQ(counts.changed, 0u);
    QPDFObjectHandle firstPage = doc.pdf().getAllPages()[0];
    QPDFObjectHandle annots = firstPage.getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 2);
    EXPECT_EQ(annots.getArrayItem(0).getKey("/Subtype").getName(), "/FreeText");
}

TEST(SourceProof, CanonicalTextAndDigest) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [0 0 24 24] >>");
    EXPECT_EQ(sourceAnnotationCanonicalText(doc.pdf()),
              "1:13:0:010:dictionary2:/P6:anchor6:page:05:/Rect5:array6:number1:06:number1:06:number2:246:number2:24"
              "3:end8:/Subtype4:name5:/Text5:/Type4:name6:/Annot3:end");
    EXPECT_EQ(sourceAnnotationProof(doc.pdf()), "dfc7144a7e14147a891ec5bffb00a3305ef7a7ea3c5918cf3b2189efdd32dbf3");
}

TEST(SourceProof, IndependentOfNumberingAndCompression) {
    TemporaryFolder folder;
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    doc.indirect("<< /Unused 1 >>");
    QPDFObjectHandle appearance = doc.form("0 0 1 rg 0 0 24 24 re f", 24, 24);
    QPDFObjectHandle note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [0 0 24 24] /Contents (abc) "
                                                    "/AP << /N " + ref(appearance) + " >> /C [1 0.5 0] >>");
    QPDFObjectHandle reply = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /IRT " + ref(note) + " >>");
    (void)reply;
    doc.write(folder / "a.pdf");
    {
        QPDF pdf;
        pdf.processFile((folder / "a.pdf").c_str());
        std::string target = (folder / "b.pdf").string();
        QPDFWriter writer(pdf, target.c_str());
        writer.setQDFMode(true);  // uncompressed, renumbered
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
    }
    auto proofOf = [&](const char* name) {
        QPDF pdf;
        pdf.processFile((folder / name).c_str());
        return sourceAnnotationProof(pdf);
    };
    EXPECT_EQ(proofOf("a.pdf"), proofOf("b.pdf"));
    EXPECT_EQ(proofOf("a.pdf"), sourceAnnotationProof(doc.pdf()));
    note.replaceKey("/Contents", QPDFObjectHandle::newString("abd"));
    EXPECT_NE(proofOf("a.pdf"), sourceAnnotationProof(doc.pdf()));
}

}  // namespace
