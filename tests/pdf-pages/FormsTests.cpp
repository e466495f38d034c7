// Multiple-selection lists (reading, writing with drawn list boxes, verification) and the
// filled-form finalisation that installs the caller's appearances.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

#include "pdf-pages/StrictBase64.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using velvane::pdfpages::encodeBase64;
using nlohmann::json;

namespace {

std::string text(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8).unparse(); }

const RGB kSelectedRow{33, 82, 153};

struct FormOptions {
    std::string listExtra;  // more keys of the list widget
    std::string textExtra;  // more keys of the text widget
    std::string textRect = "[50 50 200 80]";
};

FormOptions withList(const std::string& extra) {
    FormOptions options;
    options.listExtra = extra;
    return options;
}

FormOptions withText(const std::string& extra, const std::string& rect = "[50 50 200 80]") {
    FormOptions options;
    options.textExtra = extra;
    options.textRect = rect;
    return options;
}

// A list field 名單 (options a/甲, b/乙, c/丙) and a text field 姓名, each its own widget.
void writeForm(const std::filesystem::path& path, const FormOptions& options = {}) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(300, 300);
    QPDFObjectHandle list = doc.addAnnotation(page,
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T " + text("名單") + " /Opt [[(a) " + text("甲") +
        "] [(b) " + text("乙") + "] [(c) " + text("丙") + "]] /DA (/Helv 10 Tf 0 g) /Rect [50 150 200 250] " +
        options.listExtra + " >>");
    QPDFObjectHandle field = doc.addAnnotation(page,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T " + text("姓名") + " /DA (/Helv 10 Tf 0 g) /Rect " +
        options.textRect + " " + options.textExtra + " >>");
    doc.addField(list);
    doc.addField(field);
    doc.write(path);
}

json listRequest(json selected) {
    return {{"名單", {{"labels", {"甲", "乙", "丙"}}, {"exports", {"a", "b", "c"}}, {"selected", selected}}}};
}

class FormsTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    int writeList(const char* in, const json& request, const char* out = "listed.pdf") {
        return runPages({"--multiple-choices", path(in), path(out)}, request.dump()).status;
    }
    json finalisation(json changes = json::object()) {
        json list = {{"name", "名單"}, {"kind", "list"}, {"page", 0}, {"index", 0}, {"rect", {50, 150, 200, 250}}};
        json field = {{"name", "姓名"}, {"kind", "text"}, {"page", 0}, {"index", 1}, {"rect", {50, 50, 200, 80}},
                      {"appearance", encodeBase64(picturePDF(150, 30, 0, 0.6, 0))}};
        field.update(changes);
        return json::array({list, field});
    }
    int finalize(const char* in, const json& request) {
        return runPages({"--finalize-filled-form", path(in), path("final.pdf")}, request.dump()).status;
    }
    TemporaryFolder folder;
};

TEST_F(FormsTest, ListsAreReadWrittenAndDrawn) {
    writeForm(folder / "in.pdf");
    auto read = runPages({"--multiple-choices", path("in.pdf")});
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(json::parse(read.standardOutput), listRequest(json::array()));

    ASSERT_EQ(writeList("in.pdf", listRequest({0, 2})), 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "listed.pdf"));
    QPDF listed;
    listed.processFile(path("listed.pdf").c_str());
    QPDFObjectHandle widget = QPDFObjectHandle(listed.getAllPages()[0]).getKey("/Annots").getArrayItem(0);
    EXPECT_EQ(widget.getKey("/V").unparse(), "[ (a) (c) ]");
    EXPECT_EQ(widget.getKey("/I").unparse(), "[ 0 2 ]");
    EXPECT_EQ(widget.getKey("/OstrellListAppearance").getIntValue(), 1);
    EXPECT_TRUE(listed.getRoot().getKey("/AcroForm").getKey("/NeedAppearances").getBoolValue());
    auto reread = runPages({"--multiple-choices", path("listed.pdf")});
    EXPECT_EQ(json::parse(reread.standardOutput), listRequest({0, 2}));

    PopplerView view(folder / "listed.pdf");
    EXPECT_EQ(view.selectedChoices("名單"), (std::vector<int>{0, 2}));

    // Finalised: our appearances are what viewers draw.
    ASSERT_EQ(finalize("listed.pdf", finalisation()), 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "final.pdf"));
    QPDF finalised;
    finalised.processFile(path("final.pdf").c_str());
    QPDFObjectHandle needs = finalised.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
    EXPECT_TRUE(needs.isNull() || !needs.getBoolValue());
    RenderedPage page = PopplerView(folder / "final.pdf").render(0, 2);
    EXPECT_TRUE(page.at(190, 243).near(kSelectedRow)) ;   // first row
    EXPECT_TRUE(page.at(190, 225).near({255, 255, 255}));  // second row
    EXPECT_TRUE(page.at(190, 208).near(kSelectedRow));    // third row
    EXPECT_TRUE(page.at(125, 65).near({0, 153, 0}));       // the text field's picture
    EXPECT_TRUE(page.at(40, 65).near({255, 255, 255}));
}

TEST_F(FormsTest, ListWritesThatAreRefused) {
    writeForm(folder / "in.pdf");
    json changedLabel = listRequest({0});
    changedLabel["名單"]["labels"][1] = "己";
    json extraField = listRequest({0});
    extraField["其他"] = extraField["名單"];
    for (const json& request : {listRequest({2, 0}), listRequest({0, 0}), listRequest({3}), listRequest({-1}),
                                listRequest("0"), changedLabel, extraField, json::object(), json::array()}) {
        EXPECT_EQ(writeList("in.pdf", request), 1) << request;
        EXPECT_FALSE(std::filesystem::exists(folder / "listed.pdf"));
    }
    writeForm(folder / "flat.pdf", withList("/Rect [0 0 0 20]"));
    EXPECT_EQ(writeList("flat.pdf", listRequest({0})), 1);
    EXPECT_EQ(writeList("in.pdf", listRequest(json::array())), 0);
}

TEST_F(FormsTest, ListStatesThatCannotBeRead) {
    struct Row {
        std::string extra;
        int status;
        json selected;
    } rows[] = {
        {"/V [(b)]", 0, {1}},
        {"/I [1]", 0, {1}},
        {"/V (b) /I [1]", 0, {1}},
        {"/V (z)", 1, nullptr},
        {"/V [(a) (a)]", 1, nullptr},
        {"/V (a) /I [2]", 1, nullptr},
        {"/I [3]", 1, nullptr},
        {"/I 1", 1, nullptr},
        {"/V 5", 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        writeForm(folder / "in.pdf", withList(row.extra));
        auto result = runPages({"--multiple-choices", path("in.pdf")});
        EXPECT_EQ(result.status, row.status);
        if (row.status == 0) EXPECT_EQ(json::parse(result.standardOutput)["名單"]["selected"], row.selected);
        else EXPECT_EQ(result.standardOutput, "");
    }
}

TEST_F(FormsTest, FinalisationRefusesRequestsThatDoNotDescribeTheWidgets) {
    writeForm(folder / "in.pdf");
    ASSERT_EQ(writeList("in.pdf", listRequest({1})), 0);
    json onlyList = json::array({finalisation()[0]});
    json twice = finalisation();
    twice[0]["index"] = 1;
    json extra = finalisation();
    extra.push_back({{"name", "x"}, {"kind", "text"}, {"page", 0}, {"index", 5}});
    std::string wrapped = encodeBase64(picturePDF(150, 30, 0, 0.6, 0));
    wrapped.insert(60, "\n");
    json tooMany = json::array();
    for (int i = 0; i < 10'001; ++i) tooMany.push_back({{"name", "x"}, {"kind", "text"}, {"page", i}});
    json rows[] = {
        json::array(), tooMany, onlyList, twice, extra, json::object(),
        finalisation({{"rect", {50, 50, 200.002, 80}}}),
        finalisation({{"rect", {50, 50, 200}}}),
        finalisation({{"name", "姓"}}),
        finalisation({{"kind", "button"}}),
        finalisation({{"kind", "signature"}}),
        finalisation({{"appearance", encodeBase64(picturePDF(150, 30, 0, 0, 0, 2))}}),
        finalisation({{"appearance", wrapped}}),
        finalisation({{"appearance", ""}}),
        finalisation({{"page", 1}}),
    };
    for (const json& request : rows) {
        EXPECT_EQ(finalize("listed.pdf", request), 1) << request.dump().substr(0, 200);
        EXPECT_FALSE(std::filesystem::exists(folder / "final.pdf"));
    }
    EXPECT_EQ(finalize("listed.pdf", finalisation({{"rect", {50, 50, 200.0009, 80}}})), 0);
    // A list without our drawn appearance is not final.
    EXPECT_EQ(runPages({"--finalize-filled-form", path("in.pdf"), path("other.pdf")}, finalisation().dump()).status, 1);
}

TEST_F(FormsTest, FinalisationOfWidgetVariants) {
    struct Row {
        const char* name;
        FormOptions options;
        int status;
    } rows[] = {
        {"stored in reverse order", withText("", "[200 80 50 50]"), 0},
        {"hidden", withText("/F 2"), 1},
        {"read-only", withText("/Ff 1"), 1},
        {"no-view", withText("/F 32"), 1},
        {"printable", withText("/F 4"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeForm(folder / "in.pdf", row.options);
        ASSERT_EQ(writeList("in.pdf", listRequest({1})), 0);
        EXPECT_EQ(finalize("listed.pdf", finalisation()), row.status);
        EXPECT_EQ(std::filesystem::exists(folder / "final.pdf"), row.status == 0);
        std::filesystem::remove(folder / "final.pdf");
    }
}

TEST_F(FormsTest, FieldCopiesAreJoinedToTheirWidgets) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(300, 300);
    const std::string keys = "/Type /Annot /Subtype /Widget /FT /Tx /T (t) /Rect [10 10 60 30]";
    QPDFObjectHandle widget = doc.addAnnotation(page, "<< " + keys + " >>");
    QPDFObjectHandle copy = doc.indirect("<< " + keys + " /P " + ref(page) + " >>");
    doc.addField(copy);
    doc.acroForm().replaceKey("/CO", QPDFObjectHandle::parse(&doc.pdf(), "[" + ref(copy) + "]"));
    doc.acroForm().replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    doc.write(folder / "copies.pdf");
    json request = json::array({{{"name", "t"}, {"kind", "text"}, {"page", 0}, {"index", 0}, {"rect", {10, 10, 60, 30}},
                                 {"appearance", encodeBase64(picturePDF(50, 20, 1, 0, 0))}}});
    ASSERT_EQ(finalize("copies.pdf", request), 0);
    QPDF out;
    out.processFile(path("final.pdf").c_str());
    QPDFObjectHandle acroForm = out.getRoot().getKey("/AcroForm");
    QPDFObjectHandle annots = QPDFObjectHandle(out.getAllPages()[0]).getKey("/Annots");
    EXPECT_EQ(acroForm.getKey("/Fields").getArrayItem(0).getObjGen(), annots.getArrayItem(0).getObjGen());
    EXPECT_EQ(acroForm.getKey("/CO").getArrayItem(0).getObjGen(), annots.getArrayItem(0).getObjGen());
    EXPECT_FALSE(acroForm.getKey("/NeedAppearances").isBool() && acroForm.getKey("/NeedAppearances").getBoolValue());

    // One more terminal field without a widget: finalised, but viewers still regenerate.
    doc.addField(doc.indirect("<< /FT /Tx /T (orphan) >>"));
    doc.write(folder / "orphan.pdf");
    std::filesystem::remove(folder / "final.pdf");
    ASSERT_EQ(finalize("orphan.pdf", request), 0);
    QPDF orphan;
    orphan.processFile(path("final.pdf").c_str());
    EXPECT_TRUE(orphan.getRoot().getKey("/AcroForm").getKey("/NeedAppearances").getBoolValue());
}

}  // namespace
