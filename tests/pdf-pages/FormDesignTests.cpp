// Form design: which fields the designer may edit, the names in use, redesign and new fields of
// the text-form writer, and radio groups designed from scratch.
#include <gtest/gtest.h>

#include <poppler.h>
#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

#include "pdf-pages/StrictBase64.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerFirstPage.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using velvane::pdfpages::encodeBase64;
using nlohmann::json;

namespace {

std::string text(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8).unparse(); }

class FormDesignTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    std::pair<int, json> listing(const char* command, const char* name) {
        auto result = runPages({command, path(name)});
        return {result.status, result.status == 0 ? json::parse(result.standardOutput) : json()};
    }
    int design(const char* command, const char* in, const json& request, const char* out = "out.pdf") {
        return runPages({command, path(in), path(out)}, request.dump()).status;
    }
    TemporaryFolder folder;
};

// Adds a merged text field (widget and field in one) to the page and to /Fields.
QPDFObjectHandle textField(FixtureDocument& doc, QPDFObjectHandle page, const std::string& name, const std::string& more = "",
                           bool listed = true) {
    QPDFObjectHandle f = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + text(name) +
                                                     " /Rect [10 10 110 30] " + more + " >>");
    if (listed) doc.addField(f);
    return f;
}

void writeInventorySource(const std::filesystem::path& path, const std::string& acroFormExtra = "") {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(300, 300);
    QPDFObjectHandle off = doc.form("", 20, 20), on = doc.form("0 g 0 0 20 20 re f", 20, 20);
    textField(doc, page, "姓名", "/V " + text("王") + " /DV (x) /F 2");
    QPDFObjectHandle two = doc.indirect("<< /FT /Tx /T (two) /Kids [] >>");
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle w = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /Rect [0 0 5 5] >>");
        w.replaceKey("/Parent", two);
        two.getKey("/Kids").appendItem(w);
    }
    doc.addField(two);
    textField(doc, page, "max", "/MaxLen 5");
    textField(doc, page, "multi", "/Ff 4096");
    textField(doc, page, "ro", "/Ff 1");
    textField(doc, page, "aa", "/AA << >>");
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (tri) /Rect [0 0 5 5] /AP << /N << /Off " +
                                             ref(off) + " /A " + ref(on) + " /B " + ref(on) + " >> >> >>"));
    textField(doc, page, "dup");
    textField(doc, page, "dup");
    QPDFObjectHandle a = doc.indirect("<< /T (a) /Kids [] >>");
    QPDFObjectHandle b = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /Rect [0 0 5 5] >>");
    b.replaceKey("/Parent", a);
    a.getKey("/Kids").appendItem(b);
    doc.addField(a);
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (check) /Rect [20 40 40 60] /AS /On "
                                         "/AP << /N << /Off " + ref(off) + " /On " + ref(on) + " >> >> >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (drop) /Rect [0 0 5 5] "
                                         "/Opt [(x) [(y) (Why)] (z)] /I [2] >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (dropbad) /Rect [0 0 5 5] "
                                         "/Opt [(x)] /V (q) >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 393216 /T (dropedit) /Rect [0 0 5 5] "
                                         "/Opt [(x)] /V (q) >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (drop3) /Rect [0 0 5 5] "
                                         "/Opt [[(x) (y) (z)]] >>"));
    textField(doc, page, "outside", "", false);
    if (!acroFormExtra.empty()) {
        QPDFObjectHandle extra = QPDFObjectHandle::parse(&doc.pdf(), acroFormExtra);
        for (const auto& key : extra.getKeys()) doc.acroForm().replaceKey(key, extra.getKey(key));
    }
    doc.write(path);
}

json field(const std::string& name, json changes) {
    json value = {{"name", name}, {"page", 0}, {"rect", {0.0, 0.0, 5.0, 5.0}}, {"onName", nullptr}, {"dropdown", nullptr},
                  {"value", ""}, {"preset", ""}, {"hidden", false}};
    value.update(changes);
    return value;
}

TEST_F(FormDesignTest, DesignableFieldsAndNames) {
    writeInventorySource(folder / "in.pdf");
    auto [status, inventory] = listing("--design-text-form", "in.pdf");
    ASSERT_EQ(status, 0);
    json expected = {
        field("check", {{"rect", {20.0, 40.0, 40.0, 60.0}}, {"onName", "On"}, {"value", "On"}}),
        field("drop", {{"dropdown", {{"options", {{{"label", "x"}, {"export", "x"}}, {{"label", "Why"}, {"export", "y"}},
                                                  {{"label", "z"}, {"export", "z"}}}},
                                     {"allowCustom", false}}},
                       {"value", "z"}}),
        field("dropedit", {{"dropdown", {{"options", {{{"label", "x"}, {"export", "x"}}}}, {"allowCustom", true}}},
                           {"value", "q"}}),
        field("outside", {{"rect", {10.0, 10.0, 110.0, 30.0}}}),
        field("姓名", {{"rect", {10.0, 10.0, 110.0, 30.0}}, {"value", "王"}, {"preset", "x"}, {"hidden", true}}),
    };
    EXPECT_EQ(inventory["fields"], expected);
    EXPECT_EQ(inventory["names"], json({"a.b", "aa", "check", "drop", "drop3", "dropbad", "dropedit", "dup", "max", "multi",
                                        "outside", "ro", "tri", "two", "姓名"}));
}

TEST_F(FormDesignTest, ProtectedDocumentsAreRefused) {
    struct Case {
        const char* name;
        std::string acroForm;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {"sig flags 1", "<< /SigFlags 1 >>", 1},
             {"sig flags real", "<< /SigFlags 2.0 >>", 0},
             {"xfa", "<< /XFA [] >>", 1},
         }) {
        writeInventorySource(folder / "in.pdf", c.acroForm);
        EXPECT_EQ(listing("--design-text-form", "in.pdf").first, c.status) << c.name;
        EXPECT_EQ(listing("--design-radio-form", "in.pdf").first, c.status) << c.name;
    }
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig) /Rect [0 0 5 5] >>"));
    doc.write(folder / "sig.pdf");
    EXPECT_EQ(listing("--design-text-form", "sig.pdf").first, 1);
}

TEST_F(FormDesignTest, RedesignSwapsNamesAndChecksEveryElement) {
    writeInventorySource(folder / "in.pdf");
    json swap = {{{"original", "check"}, {"name", "drop"}, {"onName", "On"}, {"value", "Off"}},
                 {{"original", "drop"}, {"name", "check"},
                  {"dropdown", {{"options", {{{"label", "一"}, {"export", "1"}}}}, {"allowCustom", true}}}, {"value", "自訂"}},
                 {{"original", "姓名"}, {"name", "姓名"}, {"value", ""}, {"preset", "預設"}}};
    ASSERT_EQ(design("--design-text-form", "in.pdf", swap), 0);
    ASSERT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    auto [status, after] = listing("--design-text-form", "out.pdf");
    ASSERT_EQ(status, 0);
    json byName;
    for (const json& f : after["fields"]) byName[f["name"].get<std::string>()] = f;
    EXPECT_EQ(byName["drop"]["onName"], "On");
    EXPECT_EQ(byName["drop"]["value"], "Off");
    EXPECT_EQ(byName["check"]["dropdown"]["allowCustom"], true);
    EXPECT_EQ(byName["check"]["value"], "自訂");
    EXPECT_EQ(byName["姓名"]["value"], "");
    EXPECT_EQ(byName["姓名"]["preset"], "預設");
    EXPECT_EQ(byName["姓名"]["hidden"], false);  // no "hidden" shows the field

    struct Case {
        const char* name;
        json request;
    };
    for (const Case& c : std::vector<Case>{
             {"same name twice", {{{"name", "n1"}, {"value", ""}, {"preset", ""}, {"rect", {1, 1, 2, 2}}},
                                  {{"name", "n1"}, {"value", ""}, {"preset", ""}, {"rect", {1, 1, 2, 2}}}}},
             {"same original twice", {{{"original", "outside"}, {"name", "o1"}, {"value", ""}, {"preset", ""}},
                                      {{"original", "outside"}, {"name", "o2"}, {"value", ""}, {"preset", ""}}}},
             {"prefix of a used name", {{{"name", "a"}, {"value", ""}, {"preset", ""}, {"rect", {1, 1, 2, 2}}}}},
             {"dotted name", {{{"name", "a.c"}, {"value", ""}, {"preset", ""}, {"rect", {1, 1, 2, 2}}}}},
             {"name of another field", {{{"original", "outside"}, {"name", "max"}, {"value", ""}, {"preset", ""}}}},
             {"check box not Yes", {{{"name", "c"}, {"onName", "On"}, {"rect", {1, 1, 2, 2}}}}},
             {"check box other on-state", {{{"original", "check"}, {"name", "check"}, {"onName", "Yes"}}}},
             {"text turned dropdown", {{{"original", "outside"}, {"name", "outside"},
                                        {"dropdown", {{"options", {{{"label", "a"}, {"export", "a"}}}}}}}}},
             {"another page", {{{"original", "outside"}, {"name", "outside"}, {"page", 1}, {"value", ""}, {"preset", ""}}}},
             {"custom value refused", {{{"name", "d"}, {"rect", {1, 1, 2, 2}}, {"value", "q"},
                                        {"dropdown", {{"options", {{{"label", "a"}, {"export", "a"}}}}, {"allowCustom", false}}}}}},
             {"option with a tab", {{{"name", "d"}, {"rect", {1, 1, 2, 2}},
                                     {"dropdown", {{"options", {{{"label", "a\tb"}, {"export", "a"}}}}}}}}},
             {"blank label", {{{"name", "d"}, {"rect", {1, 1, 2, 2}}, {"dropdown", {{"options", {{{"label", " "}, {"export", "a"}}}}}}}}},
             {"appearance with a line break", {{{"original", "outside"}, {"name", "outside"}, {"value", ""}, {"preset", ""},
                                                {"appearance", encodeBase64(picturePDF(10, 10, 1, 0, 0)).insert(4, "\n")}}}},
             {"new field without rect", {{{"name", "n"}, {"value", ""}, {"preset", ""}}}},
             {"empty request", json::array()},
             {"last element fails", {{{"original", "outside"}, {"name", "fine"}, {"value", ""}, {"preset", ""}},
                                     {{"name", "bad"}, {"value", ""}, {"preset", ""}, {"rect", {2, 2, 1, 1}}}}},
         }) {
        std::filesystem::remove(folder / "fail.pdf");
        EXPECT_EQ(design("--design-text-form", "in.pdf", c.request, "fail.pdf"), 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder / "fail.pdf")) << c.name;
    }
}

struct SeenField {
    std::string name, text;
    bool state = false;
};

std::vector<SeenField> popplerFields(const std::filesystem::path& path) {
    std::vector<SeenField> seen;
    withPopplerFirstPage(path, [&](PopplerPage* page) {
    GList* mapping = poppler_page_get_form_field_mapping(page);
    for (GList* l = mapping; l; l = l->next) {
        PopplerFormField* f = static_cast<PopplerFormFieldMapping*>(l->data)->field;
        SeenField s;
        if (gchar* name = poppler_form_field_get_name(f)) s.name = name, g_free(name);
        if (poppler_form_field_get_field_type(f) == POPPLER_FORM_FIELD_TEXT) {
            if (gchar* t = poppler_form_field_text_get_text(f)) s.text = t, g_free(t);
        } else if (poppler_form_field_get_field_type(f) == POPPLER_FORM_FIELD_BUTTON) {
            s.state = poppler_form_field_button_get_state(f);
        } else if (poppler_form_field_get_field_type(f) == POPPLER_FORM_FIELD_CHOICE) {
            if (gchar* t = poppler_form_field_choice_get_text(f)) s.text = t, g_free(t);
            for (int i = 0; i < poppler_form_field_choice_get_n_items(f); ++i) {
                if (!poppler_form_field_choice_is_item_selected(f, i)) continue;
                gchar* item = poppler_form_field_choice_get_item(f, i);
                s.text = item ? item : "";
                g_free(item);
            }
        }
        seen.push_back(s);
    }
    poppler_page_free_form_field_mapping(mapping);
    });
    return seen;
}

TEST_F(FormDesignTest, NewFieldsInADocumentWithoutAForm) {
    FixtureDocument doc;
    doc.addPage(300, 300);
    doc.write(folder / "plain.pdf");
    json request = {{{"name", "地址"}, {"rect", {20, 250, 200, 270}}, {"value", "台北"}, {"preset", ""}},
                    {{"name", "同意"}, {"onName", "Yes"}, {"rect", {20, 200, 40, 220}}, {"value", "Yes"}},
                    {{"name", "城市"}, {"rect", {20, 150, 200, 170}}, {"value", "b"},
                     {"dropdown", {{"options", {{{"label", "甲"}, {"export", "a"}}, {{"label", "乙"}, {"export", "b"}}}}}}}};
    ASSERT_EQ(design("--design-text-form", "plain.pdf", request, "once.pdf"), 0);
    ASSERT_TRUE(qpdfCheckPasses(folder / "once.pdf"));
    QPDF once;
    once.processFile(path("once.pdf").c_str());
    QPDFObjectHandle acroForm = once.getRoot().getKey("/AcroForm");
    EXPECT_EQ(acroForm.getKey("/Fields").getArrayNItems(), 3);
    EXPECT_TRUE(acroForm.getKey("/DR").getKey("/Font").hasKey("/OstrellText"));
    EXPECT_EQ(acroForm.getKey("/Fields").getArrayItem(0).getKey("/DA").getStringValue(), "/OstrellText 12 Tf 0 g");
    QPDFObjectHandle dropdown = acroForm.getKey("/Fields").getArrayItem(2);
    EXPECT_EQ(dropdown.getKey("/Ff").getIntValue(), 131072);
    EXPECT_EQ(dropdown.getKey("/I").unparse(), "[ 1 ]");

    std::vector<SeenField> seen = popplerFields(folder / "once.pdf");
    ASSERT_EQ(seen.size(), 3u);
    std::map<std::string, SeenField> byName;
    for (const SeenField& s : seen) byName[s.name] = s;
    EXPECT_EQ(byName["地址"].text, "台北");
    EXPECT_TRUE(byName["同意"].state);
    EXPECT_EQ(byName["城市"].text, "乙");

    // The drawn check mark: black on the stroke from (4, 10) to (8, 5) of the 20 x 20 box, white beside it.
    RenderedPage page = PopplerView(folder / "once.pdf").render(0, 4);
    EXPECT_TRUE(page.at(26, 207.5).near({0, 0, 0}, 60));
    EXPECT_TRUE(page.at(30, 216).near({255, 255, 255}));
    EXPECT_TRUE(page.at(20.2, 210).near({0, 0, 0}, 80));  // border

    json more = {{{"name", "電話"}, {"rect", {20, 100, 200, 120}}, {"value", ""}, {"preset", ""}}};
    ASSERT_EQ(design("--design-text-form", "once.pdf", more, "twice.pdf"), 0);
    QPDF twice;
    twice.processFile(path("twice.pdf").c_str());
    QPDFObjectHandle fields = twice.getRoot().getKey("/AcroForm").getKey("/Fields");
    EXPECT_EQ(fields.getArrayItem(3).getKey("/DA").getStringValue(), "/OstrellText_ 12 Tf 0 g");
    EXPECT_EQ(fields.getArrayItem(3).getKey("/V").getStringValue(), "");
}

TEST_F(FormDesignTest, NewRadioGroupOverTwoPages) {
    FixtureDocument doc;
    doc.addPage(200, 200);
    doc.addPage(200, 200);
    doc.write(folder / "plain.pdf");
    json group = {{"name", "性別"},
                  {"value", "/F"},
                  {"preset", "/Off"},
                  {"options", {{{"key", "/M"}, {"label", "M"}, {"page", 0}, {"rect", {20, 20, 60, 60}}},
                               {{"key", "/F"}, {"label", "女"}, {"page", 1}, {"rect", {20, 20, 60, 60}}}}}};
    ASSERT_EQ(design("--design-radio-form", "plain.pdf", group), 0);
    ASSERT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    auto [status, groups] = listing("--design-radio-form", "out.pdf");
    ASSERT_EQ(status, 0);
    json expected = {{{"name", "性別"},
                      {"value", "/F"},
                      {"preset", "/Off"},
                      {"options", {{{"key", "/M"}, {"label", "M"}, {"page", 0}, {"hidden", false}, {"rect", {20.0, 20.0, 60.0, 60.0}}},
                                   {{"key", "/F"}, {"label", "女"}, {"page", 1}, {"hidden", false}, {"rect", {20.0, 20.0, 60.0, 60.0}}}}}}};
    EXPECT_EQ(groups, expected);
    // Ring on page 0 (off), disc on page 1 (on); the 20-unit box is stretched over 40 points.
    PopplerView view(folder / "out.pdf");
    RenderedPage off = view.render(0, 2), on = view.render(1, 2);
    EXPECT_TRUE(off.at(40, 40).near({255, 255, 255}));
    EXPECT_TRUE(off.at(21.1, 40).near({0, 0, 0}, 80));
    EXPECT_TRUE(on.at(40, 40).near({0, 0, 0}));
    EXPECT_TRUE(on.at(27, 40).near({255, 255, 255}));
    // The radio command reads the same group.
    auto radios = runPages({"--radio-buttons", path("out.pdf")});
    ASSERT_EQ(radios.status, 0);
    json rows = json::parse(radios.standardOutput);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["on"], true);
    EXPECT_EQ(rows[1]["exportValue"], "女");

    // Redesign: drop /M, move /F to page 0, name kept; a group with one option or a key /Off is refused.
    json redesign = {{"original", "性別"}, {"name", "性別"}, {"value", "/Off"}, {"preset", "/Off"},
                     {"options", {{{"key", "/F"}, {"label", "女"}, {"page", 0}, {"rect", {70, 20, 110, 60}}, {"hidden", true}},
                                  {{"key", "/X"}, {"label", "X"}, {"page", 0}, {"rect", {120, 20, 160, 60}}}}}};
    ASSERT_EQ(design("--design-radio-form", "out.pdf", redesign, "moved.pdf"), 0);
    QPDF moved;
    moved.processFile(path("moved.pdf").c_str());
    EXPECT_EQ(QPDFObjectHandle(moved.getAllPages()[0]).getKey("/Annots").getArrayNItems(), 2);
    EXPECT_EQ(QPDFObjectHandle(moved.getAllPages()[1]).getKey("/Annots").getArrayNItems(), 0);
    QPDFObjectHandle movedField = moved.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
    EXPECT_EQ(movedField.getKey("/V").getName(), "/Off");
    EXPECT_EQ(movedField.getKey("/Kids").getArrayItem(0).getKey("/F").getIntValue(), 4 | 0x22);

    json single = group;
    single["options"].erase(1);
    EXPECT_EQ(design("--design-radio-form", "plain.pdf", single, "x.pdf"), 1);
    json offKey = group;
    offKey["options"][0]["key"] = "/Off";
    EXPECT_EQ(design("--design-radio-form", "plain.pdf", offKey, "x.pdf"), 1);
    json noSlash = group;
    noSlash["options"][0]["key"] = "M";
    EXPECT_EQ(design("--design-radio-form", "plain.pdf", noSlash, "x.pdf"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "x.pdf"));
}

}  // namespace
