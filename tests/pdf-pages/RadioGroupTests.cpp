// Radio groups: the inventory with its consistency rules, and the rewrite of state names,
// selection and export values re-read by the command itself and by Poppler.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

#include "pdf-pages/form-design/RadioGroups.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;

namespace {

struct RadioOptions {
    std::vector<std::string> states = {"/Off", "/Choice2", "/Off"};  // /AS of each kid; "" for none
    std::string value = "/Choice2";                                  // group /V; "" for none
    std::string groupExtra;
    bool sharedAppearance = false;
    std::string firstStates;  // replaces the first kid's /N states when set
};

// Group "choice" of three kids at x = 20, 60, 100 whose on-states /Choice1.. draw a filled
// square in red, green and blue; /Off draws nothing.
void writeRadios(const std::filesystem::path& path, const RadioOptions& o = {}) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage(200, 100);
    QPDFObjectHandle group = doc.indirect("<< /FT /Btn /Ff 49152 /T (choice) /Kids [] " + o.groupExtra + " >>");
    if (!o.value.empty()) group.replaceKey("/V", QPDFObjectHandle::newName(o.value));
    const char* colours[] = {"1 0 0", "0 1 0", "0 0 1"};
    QPDFObjectHandle off = doc.form("", 20, 20);
    QPDFObjectHandle shared;
    for (int k = 0; k < 3; ++k) {
        std::string state = "/Choice" + std::to_string(k + 1);
        QPDFObjectHandle on = doc.form(std::string(colours[k]) + " rg 0 0 20 20 re f", 20, 20);
        std::string states = "<< " + state + " " + ref(on) + " /Off " + ref(off) + " >>";
        if (k == 0 && !o.firstStates.empty()) states = o.firstStates;
        QPDFObjectHandle ap = doc.indirect("<< /N " + states + " /D << " + state + " " + ref(on) + " >> >>");
        if (o.sharedAppearance && k == 1) ap = shared;
        if (k == 0) shared = ap;
        double x = 20 + 40 * k;
        std::string as = o.states[size_t(k)].empty() ? "" : " /AS " + o.states[size_t(k)];
        QPDFObjectHandle kid = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /Rect [" + std::to_string(x) +
                                                           " 40 " + std::to_string(x + 20) + " 60] /AP " + ref(ap) + as + " >>");
        kid.replaceKey("/Parent", group);
        group.getKey("/Kids").appendItem(kid);
    }
    doc.addField(group);
    doc.write(path);
}

class RadioTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    std::pair<int, json> inventory(const char* name) {
        auto result = runPages({"--radio-buttons", path(name)});
        return {result.status, result.status == 0 ? json::parse(result.standardOutput) : json()};
    }
    TemporaryFolder folder;
};

TEST_F(RadioTest, InventoryRows) {
    writeRadios(folder / "in.pdf");
    auto [status, rows] = inventory("in.pdf");
    ASSERT_EQ(status, 0);
    json expected = json::array();
    for (int k = 0; k < 3; ++k) {
        expected.push_back({{"group", "choice"}, {"option", "Choice" + std::to_string(k + 1)}, {"page", 0},
                            {"rect", {20.0 + 40 * k, 40.0, 40.0 + 40 * k, 60.0}}, {"on", k == 1}, {"flags", 49152},
                            {"groupFlags", 49152}});
    }
    EXPECT_EQ(rows, expected);

    struct Case {
        const char* name;
        RadioOptions options;
        int status;
        int onIndex;  // -1: none on
    };
    RadioOptions conflicting;
    conflicting.value = "/Choice3";
    RadioOptions noneOnWithValue;
    noneOnWithValue.states = {"/Off", "/Off", "/Off"};
    RadioOptions noneOnNoValue = noneOnWithValue;
    noneOnNoValue.value = "";
    RadioOptions implicit;
    implicit.states = {"", "", ""};
    implicit.value = "/Choice3";
    RadioOptions threeStates;
    threeStates.firstStates = "<< /Off 1 0 R /A 1 0 R /B 1 0 R >>";
    RadioOptions latin1;
    latin1.firstStates = "<< /Caf#E9 1 0 R /Off 1 0 R >>";
    RadioOptions unknownState;
    unknownState.states = {"/Other", "/Choice2", "/Off"};
    RadioOptions exports;
    exports.groupExtra = "/Opt [(a) (b) (c)]";
    for (const Case& c : std::vector<Case>{
             {"value names another widget", conflicting, 1, 0},
             {"none on, value set", noneOnWithValue, 1, 0},
             {"none on, no value", noneOnNoValue, 0, -1},
             {"implicit selection", implicit, 0, 2},
             {"three states", threeStates, 1, 0},
             {"state name not UTF-8", latin1, 1, 0},
             {"unknown state", unknownState, 1, 0},
             {"export values", exports, 0, 1},
         }) {
        writeRadios(folder / "case.pdf", c.options);
        auto [caseStatus, caseRows] = inventory("case.pdf");
        EXPECT_EQ(caseStatus, c.status) << c.name;
        if (caseStatus != 0) continue;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(caseRows[k]["on"], k == c.onIndex) << c.name << k;
        if (c.options.groupExtra.empty()) continue;
        EXPECT_EQ(caseRows[2]["exportValue"], "c") << c.name;
    }
    // The in-process errors name the rule.
    writeRadios(folder / "case.pdf", conflicting);
    QPDF pdf;
    pdf.processFile(path("case.pdf").c_str());
    EXPECT_EQ(thrownMessage([&] { velvane::pdfpages::radioInfo(pdf); }), "Conflicting radio selection");
}

json writableInventory(json rows) {
    for (json& row : rows) row["stageOption"] = row["option"];
    return rows;
}

TEST_F(RadioTest, RenameAndSelectIsWrittenAndReadBack) {
    writeRadios(folder / "in.pdf");
    json request = writableInventory(inventory("in.pdf").second);
    request[0]["option"] = "Yes";
    request[0]["on"] = true;
    request[1]["on"] = false;
    request[2]["option"] = "藍";
    for (int k = 0; k < 3; ++k) request[k]["exportValue"] = std::string(1, char('x' + k));
    request[0]["defaultOption"] = "Yes";
    ASSERT_EQ(runPages({"--radio-buttons", path("in.pdf"), path("out.pdf")}, request.dump()).status, 0);
    ASSERT_TRUE(qpdfCheckPasses(folder / "out.pdf"));

    auto [status, rows] = inventory("out.pdf");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows[0]["option"], "Yes");
    EXPECT_EQ(rows[0]["on"], true);
    EXPECT_EQ(rows[1]["on"], false);
    EXPECT_EQ(rows[2]["option"], "藍");
    EXPECT_EQ(rows[1]["exportValue"], "y");
    EXPECT_EQ(rows[0]["defaultOption"], "Yes");

    QPDF out;
    out.processFile(path("out.pdf").c_str());
    QPDFObjectHandle kid = QPDFObjectHandle(out.getAllPages()[0]).getKey("/Annots").getArrayItem(0);
    EXPECT_TRUE(kid.getKey("/AP").getKey("/D").hasKey("/Yes"));
    EXPECT_FALSE(kid.getKey("/AP").getKey("/N").hasKey("/Choice1"));
    EXPECT_EQ(kid.getKey("/Parent").getKey("/V").getName(), "/Yes");

    // The viewer shows the red square of the renamed, selected state and no green one.
    RenderedPage page = PopplerView(folder / "out.pdf").render(0, 2);
    EXPECT_TRUE(page.at(30, 50).near({255, 0, 0}));
    EXPECT_TRUE(page.at(70, 50).near({255, 255, 255}));
    EXPECT_TRUE(page.at(110, 50).near({255, 255, 255}));
}

TEST_F(RadioTest, WritingRefusals) {
    writeRadios(folder / "in.pdf");
    const json base = writableInventory(inventory("in.pdf").second);
    RadioOptions sharing;
    sharing.sharedAppearance = true;
    writeRadios(folder / "shared.pdf", sharing);
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* in;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {"unchanged", [](json&) {}, "in.pdf", 0},
             {"one widget left out", [](json& r) { r.erase(1); }, "in.pdf", 1},
             {"group left out", [](json& r) { r = json::array(); }, "in.pdf", 1},
             {"one entry too many", [](json& r) { r.push_back(r[0]); }, "in.pdf", 1},
             {"rect off by 0.02", [](json& r) { r[1]["rect"][2] = 80.02; }, "in.pdf", 1},
             {"rect off by 0.005", [](json& r) { r[1]["rect"][2] = 80.005; }, "in.pdf", 0},
             {"two selected", [](json& r) { r[0]["on"] = true; }, "in.pdf", 1},
             {"some export values", [](json& r) { r[0]["exportValue"] = "a"; }, "in.pdf", 1},
             {"stage option not the document's", [](json& r) { r[0]["stageOption"] = "Yes"; }, "in.pdf", 1},
             {"not an array", [](json& r) { r = json::object(); }, "in.pdf", 1},
             {"shared appearance", [](json&) {}, "shared.pdf", 1},
         }) {
        json request = base;
        c.change(request);
        std::filesystem::remove(folder / "out.pdf");
        EXPECT_EQ(runPages({"--radio-buttons", path(c.in), path("out.pdf")}, request.dump()).status, c.status) << c.name;
        EXPECT_EQ(std::filesystem::exists(folder / "out.pdf"), c.status == 0) << c.name;
    }
    // A group whose kids are all off gets /V /Off.
    json allOff = base;
    allOff[1]["on"] = false;
    ASSERT_EQ(runPages({"--radio-buttons", path("in.pdf"), path("off.pdf")}, allOff.dump()).status, 0);
    QPDF off;
    off.processFile(path("off.pdf").c_str());
    EXPECT_EQ(off.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0).getKey("/V").getName(), "/Off");
}

}  // namespace
